#include "Platform/QtWipe.h"

#include <QStringEncoder>

namespace {

template <typename DataPointer> void wipeStorage(DataPointer& storage)
{
    if (!storage.isMutable())
        return;
    // The allocation runs from the free space before the first element to the end of the capacity,
    // which may still hold characters that were cut off or moved.
    auto* begin = storage.data() - storage.freeSpaceAtBegin();
    wipeMemory(begin, static_cast<size_t>(storage.constAllocatedCapacity()) * sizeof(*begin));
}

} // namespace

void wipeText(QString& text)
{
    wipeStorage(text.data_ptr());
    text.clear();
}

void wipeBytes(QByteArray& bytes)
{
    wipeStorage(bytes.data_ptr());
    bytes.clear();
}

SecretBytes secretFromText(QStringView text)
{
    if (text.isEmpty())
        return {};
    // At most three bytes for each UTF-16 unit; what is left over is wiped.
    SecretBytes secret;
    secret.resize(static_cast<size_t>(text.size()) * 3);
    QStringEncoder utf8(QStringConverter::Utf8);
    char* begin = reinterpret_cast<char*>(secret.data());
    const char* end = utf8.appendToBuffer(begin, text);
    secret.truncate(static_cast<size_t>(end - begin));
    return secret;
}
