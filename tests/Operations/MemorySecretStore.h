#pragma once

// A secret store in memory that counts its writes and can refuse them, be unreachable, or hold
// its answers back until the test releases them.
#include "Platform/SecretStore.h"

#include <map>
#include <vector>

class MemorySecretStore final : public SecretStore {
public:
    void read(const QString& account, std::function<void(ReadResult)> done) override
    {
        ReadResult result;
        const auto item = items.find(account);
        if (unreachable)
            result.found = Found::unreachable;
        else if (item != items.end())
            result = ReadResult{Found::value, item->second.copy()};
        answer([done, result = std::make_shared<ReadResult>(std::move(result))] { done(std::move(*result)); });
    }
    void write(
        const QString& account, const QString& label, const SecretBytes& value, std::function<void(bool)> done) override
    {
        ++writes;
        const bool stored = !refuseWrites && !unreachable;
        if (stored) {
            items[account] = value.copy();
            labels[account] = label;
        }
        answer([done, stored] { done(stored); });
    }

    // The answers held back so far, in order.
    void releaseAnswers()
    {
        std::vector<std::function<void()>> answers;
        answers.swap(held);
        for (const auto& answer : answers)
            answer();
    }

    std::map<QString, SecretBytes> items;
    std::map<QString, QString> labels;
    int writes = 0;
    bool refuseWrites = false;
    bool unreachable = false;
    bool holdAnswers = false;
    std::vector<std::function<void()>> held;

private:
    void answer(std::function<void()> reply)
    {
        if (holdAnswers)
            held.push_back(std::move(reply));
        else
            reply();
    }
};
