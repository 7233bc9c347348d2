#include "Platform/QtWipe.h"

#include "Platform/SecretBytes.h"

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
