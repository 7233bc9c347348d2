#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <map>

class MainViewModel;

// Prints every key the device list gains or loses to stdout, for logs and scripts.
class DeviceListLog : public QObject {
public:
    explicit DeviceListLog(MainViewModel& model);

private:
    void print();

    MainViewModel& m_model;
    std::map<QUuid, QString> m_listed; // id to name
};
