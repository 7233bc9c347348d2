/*
 * Fixes what makes two list rows the same, how a new device row starts out and what a refresh may
 * change. Rows compare by a natural key (the device, the fingerprint's bytes, the slot number or
 * the credential id) and not by their display texts or generated ids. A device found again can
 * therefore be matched to its listed row and copied into it with update(), which leaves the row's
 * id alone. No hardware is needed: a fake USB key and reader names stand for the devices.
 */
#include "Core/DeviceItem.h"
#include "Core/FpItem.h"
#include "Core/OtpItem.h"
#include "Core/RpItem.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A USB key without hardware: reports are dropped and counted as sent, and only the location is
// chosen by the test.
class FakeKey : public HidDevice {
public:
    explicit FakeKey(uint64_t location)
        : HidDevice(location)
    {
    }
    IoReturn writeReport(const uint8_t*, size_t) override { return kIOReturnSuccess; }
};

// Each call makes a new item with its own id, so two results can be equal only through their
// devices.
std::shared_ptr<DeviceItem> itemOn(const Device& device)
{
    auto item = std::make_shared<DeviceItem>();
    item->device = device;
    return item;
}

TEST(DeviceTest, EqualityTable)
{
    const auto key = std::make_shared<FakeKey>(0x0103020000000000);
    // The same location as key but another object, as after unplugging and plugging in again; the
    // table expects the two to differ.
    const auto samePortReplugged = std::make_shared<FakeKey>(0x0103020000000000);
    const auto unknownPort = std::make_shared<FakeKey>(kUnknownLocation);
    struct Case {
        const char* what;
        Device a;
        Device b;
        bool equal;
    };
    // A USB device equals only the same device object: a shared location is not enough, and an
    // unknown one does no harm. Readers compare by name. The last row shows that a default Device
    // is a reader with an empty name, not a third kind.
    const Case cases[] = {
        {"same device and location", Device::hidDevice(key), Device::hidDevice(key), true},
        {"another device at the same location", Device::hidDevice(key), Device::hidDevice(samePortReplugged), false},
        {"device without location, twice", Device::hidDevice(unknownPort), Device::hidDevice(unknownPort), true},
        {"USB and reader", Device::hidDevice(key), Device::pcscDevice(QStringLiteral("Reader 0")), false},
        {"same reader name", Device::pcscDevice(QStringLiteral("Reader 0")),
            Device::pcscDevice(QStringLiteral("Reader 0")), true},
        {"other reader name", Device::pcscDevice(QStringLiteral("Reader 0")),
            Device::pcscDevice(QStringLiteral("Reader 1")), false},
        {"new item's reader device", Device(), Device::pcscDevice(QString()), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        // Items compare by their devices alone, whatever their ids.
        EXPECT_EQ(*itemOn(c.a) == *itemOn(c.b), c.equal) << c.what;
        // Equal values must have equal hashes or QHash and QSet would miss them. Unequal ones may
        // collide, so nothing is expected of their hashes.
        if (c.equal) {
            EXPECT_EQ(qHash(c.a), qHash(c.b)) << c.what;
        }
    }
    EXPECT_EQ(Device::hidDevice(key).loc(), 0x0103020000000000u);
    EXPECT_EQ(Device::hidDevice(unknownPort).loc(), kUnknownLocation);
    // A reader has no USB device behind it, so callers of hid() must expect null.
    EXPECT_EQ(Device::pcscDevice(QStringLiteral("Reader 0")).hid(), nullptr);
}

TEST(DeviceItemTest, NewItemDefaults)
{
    const DeviceItem item;
    EXPECT_EQ(item.model, DeviceType::unknown);
    EXPECT_FALSE(item.device.isHid());
    EXPECT_EQ(item.device.readerName(), QString());
    EXPECT_EQ(item.minPinLength, 4u);
    EXPECT_EQ(item.pinProtocol, PinProtocol::none);
    // An unknown serial number is a dash rather than an empty text, so a test for emptiness does
    // not detect it.
    EXPECT_EQ(item.serialNumber, QStringLiteral("-"));
    EXPECT_FALSE(item.id.isNull());
    // Each constructed item gets a fresh id, even when all else is at its default.
    EXPECT_NE(item.id, DeviceItem().id);
}

TEST(DeviceItemTest, FirmwareText)
{
    // The separator appears only when both parts are there: the text goes from empty to "1.2.3"
    // and then to "1.2.3, 4.5".
    DeviceItem item;
    EXPECT_EQ(item.firmwareText(), QString());
    item.firmwareThd89 = QStringLiteral("1.2.3");
    EXPECT_EQ(item.firmwareText(), QStringLiteral("1.2.3"));
    item.firmwareThm36 = QStringLiteral("4.5");
    EXPECT_EQ(item.firmwareText(), QStringLiteral("1.2.3, 4.5"));
}

TEST(DeviceItemTest, UpdateTakesEverythingButTheId)
{
    DeviceItem listed;
    const QUuid id = listed.id;
    // Values are chosen to differ from the defaults where these are known, such as 6 against a
    // minPinLength of 4, so a field that update() forgets shows up. A field added to DeviceItem
    // has to be added here by hand, both set and checked.
    DeviceItem found;
    found.model = DeviceType::lumoraPlusBio;
    found.deviceName = QStringLiteral("Lumora Plus Bio");
    found.device = Device::pcscDevice(QStringLiteral("Reader 0"));
    found.firmware = QStringLiteral("5");
    found.firmwareThd89 = QStringLiteral("1.0");
    found.firmwareThm36 = QStringLiteral("2.0");
    found.aaguid = QStringLiteral("aaguid");
    found.protocols = QStringLiteral("FIDO_2_0, U2F_V2");
    found.pinPresent = found.hasCredMgmt = found.hasFingerprint = found.fido2Pre = true;
    found.retries = 7;
    found.minPinLength = 6;
    found.forcePinChange = true;
    found.cid = 0x11223344;
    found.pinProtocol = PinProtocol::two;
    found.hasOtp = found.hasPki = true;
    found.serialNumber = QStringLiteral("0042");

    listed.update(found);
    EXPECT_EQ(listed.id, id);
    // The items are equal although their ids differ, because update() has copied the device.
    EXPECT_TRUE(listed == found);
    EXPECT_EQ(listed.model, DeviceType::lumoraPlusBio);
    EXPECT_EQ(listed.deviceName, found.deviceName);
    // The text is built from the two chip versions; the separate firmware value "5" does not
    // appear in it.
    EXPECT_EQ(listed.firmwareText(), QStringLiteral("1.0, 2.0"));
    EXPECT_EQ(listed.firmware, found.firmware);
    EXPECT_EQ(listed.aaguid, found.aaguid);
    EXPECT_EQ(listed.protocols, found.protocols);
    EXPECT_TRUE(
        listed.pinPresent && listed.hasCredMgmt && listed.hasFingerprint && listed.fido2Pre && listed.forcePinChange);
    EXPECT_EQ(listed.retries, 7u);
    EXPECT_EQ(listed.minPinLength, 6u);
    EXPECT_EQ(listed.cid, 0x11223344u);
    EXPECT_EQ(listed.pinProtocol, PinProtocol::two);
    EXPECT_TRUE(listed.hasOtp && listed.hasPki);
    EXPECT_EQ(listed.serialNumber, found.serialNumber);
}

TEST(ListItemsTest, RowsCompareByTheirNaturalKey)
{
    // Fingerprints compare by their id bytes, whatever the name. The length counts too: a trailing
    // zero makes another id.
    EXPECT_TRUE(FpItem({1, 2}, QStringLiteral("left")) == FpItem({1, 2}, QStringLiteral("right")));
    EXPECT_FALSE(FpItem({1, 2}, QStringLiteral("same")) == FpItem({1, 2, 0}, QStringLiteral("same")));
    EXPECT_EQ(qHash(FpItem({1, 2}, {})), qHash(FpItem({1, 2}, {})));

    const auto setting = std::make_shared<OtpSetting>();
    const OtpItem slot3(setting, 3);
    // Only the slot number decides: items with different setting objects are equal for slot 3,
    // while the same setting with slot 4 is not. The ids still differ between equal items.
    EXPECT_TRUE(slot3 == OtpItem(std::make_shared<OtpSetting>(), 3));
    EXPECT_FALSE(slot3 == OtpItem(setting, 4));
    EXPECT_NE(slot3.id, OtpItem(setting, 3).id);

    // Here id holds the site's name and does not take part: example.com and other.org are equal as
    // long as credentialId is A1B2, and one changed character there separates them.
    RpItem first;
    first.id = QStringLiteral("example.com");
    first.credentialId = QStringLiteral("A1B2");
    RpItem second;
    second.id = QStringLiteral("other.org");
    second.credentialId = QStringLiteral("A1B2");
    EXPECT_TRUE(first == second);
    second.credentialId = QStringLiteral("A1B3");
    EXPECT_FALSE(first == second);
}

} // namespace
