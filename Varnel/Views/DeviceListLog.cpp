/*
 * Compares the model's device list with the one last seen whenever it changes, and prints the
 * differences. Keys are matched by id, so a changed name alone prints nothing. Nothing is printed
 * at construction; the first change reports every key then present.
 */
#include "Views/DeviceListLog.h"

#include "Operations/MainViewModel.h"

#include <iostream>

DeviceListLog::DeviceListLog(MainViewModel& model)
    : m_model(model)
{
    connect(&model, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::deviceList)
            print();
    });
}

void DeviceListLog::print()
{
    std::map<QUuid, QString> now;
    for (const auto& item : m_model.deviceList.get()) {
        now.emplace(item->id, item->deviceName);
        if (!m_listed.contains(item->id)) {
            std::cout << "Key listed: " << item->deviceName.toStdString() << ", serial number "
                      << item->serialNumber.toStdString() << ", firmware " << item->firmwareText().toStdString()
                      << std::endl;
        }
    }
    for (const auto& [id, name] : m_listed) {
        if (!now.contains(id))
            std::cout << "Key unlisted: " << name.toStdString() << std::endl;
    }
    // Replaced only after both comparisons, which need the previous list.
    m_listed = std::move(now);
}
