/*
 * Turns the thread rules into Q_ASSERT_X checks, which stop a debug build at the breach, and runs
 * the off-main check before the reader mutex is locked.
 */
#include "Operations/ThreadRules.h"

#include "Platform/MainThread.h"
#include "Platform/PcscLock.h"

#include <QtGlobal>

void assertOnMainThread()
{
    Q_ASSERT_X(MainThread::isCurrent(), "view model", "published state is written on the main thread only");
}

void assertOffMainThread()
{
    Q_ASSERT_X(!MainThread::isCurrent(), "view model", "the main thread never waits for the queue or the reader lock");
}

std::unique_lock<std::recursive_mutex> lockReaders()
{
    assertOffMainThread();
    return std::unique_lock(pcscLock());
}
