// The library's process-wide state, in one translation unit so that it is built at load in this
// order and destroyed in reverse: the log first and last, so its end banner comes last.
#include "Store/LibraryState.h"

#include "Store/Object.h"
#include "Store/SessionRecord.h"

#include <atomic>

std::recursive_mutex& LibraryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

Debug debug(2);
CPinCache gPin[kSlotCount];
CTokenInfo gTokenInfo[kSlotCount];
Pcsc* pcsc = nullptr;
unsigned long sessionId = 0;
// The registry outlives the sessions: sessions left open at unload take their objects out of it.
std::map<CK_OBJECT_HANDLE, CK_OBJECT*> CK_OBJECT_DUMP_MAP::m_ObjectDumpList;
CK_OBJECT_DUMP_MAP gCryptokiObjectMaps;
CCK_Session_List g_SessionList;
CCK_Session_List* pSessionList = &g_SessionList;
CCK_Object_List g_CertObjectList[kObjectListCount];
CCK_Object_List g_PubKeyObjectList[kObjectListCount];
CCK_Object_List g_PriKeyObjectList[kObjectListCount];
CCK_Object_List g_SKeyObjectList[kObjectListCount];
CCK_Object_List g_PubDataObjectList[kObjectListCount];
CCK_Object_List g_PriDataObjectList[kObjectListCount];
// Destroyed before the registry, which their destructors leave.
std::vector<std::unique_ptr<CK_OBJECT>> g_RetiredObjects;

namespace {

// The slot lists do not own their token objects, and C_Finalize leaves them registered: those
// left at unload are destroyed here, before the lists and the registry go.
struct TokenObjectsAtUnload {
    ~TokenObjectsAtUnload()
    {
        for (CCK_Object_List* lists : {g_CertObjectList, g_PubKeyObjectList, g_PriKeyObjectList, g_SKeyObjectList,
                 g_PubDataObjectList, g_PriDataObjectList}) {
            for (unsigned slot = 0; slot < kObjectListCount; ++slot) {
                const auto objects = lists[slot].Objects();
                lists[slot].EmptyList();
                for (CK_OBJECT* object : objects)
                    delete object;
            }
        }
    }
} g_tokenObjectsAtUnload;

// Lives as long as the library is mapped: it has nothing to tear down.
std::atomic<bool> g_libraryEnded{false};

// Built after every other piece of the state, so torn down before any of it: a library still in
// use at unload is finalized while its state stands, and every call from then on answers that it
// is not initialized (a consumer's exit handler may run after this, as OpenSSL's engine cleanup
// does).
struct LibraryEnd {
    ~LibraryEnd()
    {
        std::lock_guard<std::recursive_mutex> lock(LibraryMutex());
        if (pcsc != nullptr)
            FinalizeLibrary();
        g_libraryEnded = true;
    }
} g_libraryEnd;

} // namespace

bool LibraryEnded()
{
    return g_libraryEnded;
}
