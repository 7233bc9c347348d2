#pragma once

// A view model on a scripted PC/SC service and its own HID transport, with empty preferences
// of its own and a record of the operations it reached.
#include "Communication/HidHelper.h"
#include "MemorySecretStore.h"
#include "Operations/MainViewModel.h"
#include "Platform/MainThread.h"
#include "support/QtTestSupport.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

// The operations a view model reached, from any thread.
class OperationLog {
public:
    void record(ViewModelOperation operation)
    {
        std::lock_guard lock(m_mutex);
        m_operations.push_back(operation);
    }
    std::vector<ViewModelOperation> all()
    {
        std::lock_guard lock(m_mutex);
        return m_operations;
    }
    size_t count(ViewModelOperation operation)
    {
        std::lock_guard lock(m_mutex);
        return static_cast<size_t>(std::count(m_operations.begin(), m_operations.end(), operation));
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_operations.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<ViewModelOperation> m_operations;
};

inline void PrintTo(ViewModelOperation operation, std::ostream* out)
{
    *out << rawValue(operation).toStdString();
}

inline void PrintTo(NavPage page, std::ostream* out)
{
    *out << rawValue(page).toStdString();
}

inline void PrintTo(LocaleKey key, std::ostream* out)
{
    *out << '"' << rawValue(key).toStdString() << '"';
}

// Empty preferences in a folder of the test's own.
class PrivatePreferences {
public:
    PrivatePreferences()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("VarnelTests"));
        QCoreApplication::setApplicationName(QStringLiteral("view_model_tests"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path());
        QSettings().clear();
    }

private:
    QTemporaryDir m_folder;
};

// A test view model's parts: the HID transport and the PC/SC service given (the system's when
// none), a token library without tokens and a keyring in memory; a test replaces what it needs.
inline MainViewModel::Collaborators testCollaborators(HidHelper& hid, std::shared_ptr<PcscBackend> backend)
{
    MainViewModel::Collaborators collaborators;
    collaborators.hidHelper = &hid;
    collaborators.pcscBackend = std::move(backend);
    collaborators.makePkiClient = [] { return std::make_shared<NoTokenPkiClient>(); };
    collaborators.secretStore = std::make_shared<MemorySecretStore>();
    return collaborators;
}

// Makes a view model; the log hears of every operation it reaches, construction included.
inline std::unique_ptr<MainViewModel> makeViewModel(
    HidHelper& hid, std::shared_ptr<PcscBackend> backend, OperationLog& log)
{
    MainViewModel::Collaborators collaborators = testCollaborators(hid, std::move(backend));
    collaborators.operationObserver = [&log](ViewModelOperation operation) { log.record(operation); };
    return std::make_unique<MainViewModel>(std::move(collaborators));
}

// Runs work on the view model's queue and waits for it, serving the main loop meanwhile; on
// return, every hop to the main thread that the queue posted up to the end of work has landed too.
inline bool runOnQueue(MainViewModel& model, std::function<void()> work)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    model.queue->post([work = std::move(work), done] {
        work();
        MainThread::async([done] { *done = true; });
    });
    return spinUntil([&] { return done->load(); }, std::chrono::seconds(10));
}

// The view model at rest: its queued work has run and its hops to the main thread have landed,
// also the work that those hops posted in their turn (a page entered after an operation loads its
// list) and the hops of that.
inline ::testing::AssertionResult cameToRest(MainViewModel& model)
{
    for (int round = 0; round < 3; ++round) {
        if (!runOnQueue(model, [] {}))
            return ::testing::AssertionFailure() << "the view model's queue did not come to rest";
        QCoreApplication::processEvents(); // what the hops left for the next turn of the loop
    }
    return ::testing::AssertionSuccess();
}
