#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <map>

class MainViewModel;

// Until the window shows the device list, prints every key the list gains or loses to stdout.
class DeviceListLog : public QObject {
public:
    explicit DeviceListLog(MainViewModel& model);

private:
    void print();

    MainViewModel& m_model;
    std::map<QUuid, QString> m_listed; // id to name
};
