/*
 * Each public method turns its request into a job on a queue that one detached thread drains in
 * order, so connecting, transmitting and disconnecting happen in the order they were asked for.
 * The PC/SC state lives in a Worker that the card object and the thread share, which keeps it
 * alive after the object is gone. The context is established on first use and kept across sessions
 * until the thread ends.
 */
#include "Platform/SmartCard.h"

#include "Platform/SecretBytes.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct SmartCard::Worker {
    std::shared_ptr<PcscBackend> backend;
    std::string reader;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool closing = false;

    // Touched only on the worker thread.
    SCARDCONTEXT context = 0;
    bool hasContext = false;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    bool connected = false;
    bool inTransaction = false;

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            work.push_back(std::move(job));
        }
        wake.notify_one();
    }

    // Answers false when the card is already connected and leaves that connection as it is. A
    // connection from keepPowered counts too, so it has to be ended before beginSession can
    // succeed.
    bool begin(bool transaction = true)
    {
        if (connected)
            return false;
        if (!hasContext) {
            if (backend->establishContext(context) != SCARD_S_SUCCESS)
                return false;
            hasContext = true;
        }
        if (backend->connect(context, reader, card, protocol) != SCARD_S_SUCCESS)
            return false;
        connected = true;
        if (!transaction)
            return true;
        if (backend->beginTransaction(card) != SCARD_S_SUCCESS) {
            // connected is already set here, so end() gives the card back when no transaction
            // could be had.
            end();
            return false;
        }
        inTransaction = true;
        return true;
    }

    // The flags make a call without a session, or a second call, do nothing. The transaction ends
    // first because it needs the handle that disconnecting gives up.
    void end()
    {
        if (inTransaction)
            backend->endTransaction(card);
        inTransaction = false;
        if (connected)
            backend->disconnect(card);
        connected = false;
    }

    static void loop(const std::shared_ptr<Worker>& self)
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] { return self->closing || !self->work.empty(); });
                if (self->work.empty())
                    break;
                job = std::move(self->work.front());
                self->work.pop_front();
            }
            job();
        }
        // A session left open has to end before the context it was opened in is released.
        self->end();
        if (self->hasContext)
            self->backend->releaseContext(self->context);
        self->hasContext = false;
    }
};

SmartCard::SmartCard(std::shared_ptr<PcscBackend> backend, std::string reader)
    : m_reader(std::move(reader))
    , m_worker(std::make_shared<Worker>())
{
    m_worker->backend = std::move(backend);
    m_worker->reader = m_reader;
    // Detached: a call that blocks in the service must not block whoever drops the card.
    std::thread([worker = m_worker] { Worker::loop(worker); }).detach();
}

SmartCard::~SmartCard()
{
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->closing = true;
    }
    m_worker->wake.notify_one();
}

void SmartCard::beginSession(SessionReply reply)
{
    // A plain pointer is enough: jobs run inside loop(), whose shared_ptr keeps the worker alive.
    // A shared_ptr in a job would make the worker's queue own the worker.
    Worker* worker = m_worker.get();
    m_worker->post([worker, reply = std::move(reply)] { reply(worker->begin()); });
}

void SmartCard::keepPowered(SessionReply reply)
{
    Worker* worker = m_worker.get();
    m_worker->post([worker, reply = std::move(reply)] { reply(worker->begin(false)); });
}

void SmartCard::transmitRequest(std::vector<uint8_t> apdu, TransmitReply reply)
{
    Worker* worker = m_worker.get();
    // Commands can carry PINs and OTP secrets in clear: the worker's copy is wiped once sent.
    m_worker->post([worker, apdu = std::move(apdu), reply = std::move(reply)]() mutable {
        if (!worker->connected) {
            wipeBytes(apdu);
            reply(std::nullopt);
            return;
        }
        std::vector<uint8_t> answer;
        const LONG rv = worker->backend->transmit(worker->card, worker->protocol, apdu, answer);
        wipeBytes(apdu);
        if (rv != SCARD_S_SUCCESS || answer.empty())
            reply(std::nullopt);
        else
            reply(std::move(answer));
    });
}

void SmartCard::endSession()
{
    Worker* worker = m_worker.get();
    m_worker->post([worker] { worker->end(); });
}
