// authenticatorBioEnrollment (0x09) and its preview form (0x40): the fingerprint sensor, sample
// by sample enrolment with scripted sample statuses, listing, renaming and removal.
#include "Authenticator.h"
#include "CtapStatus.h"

namespace lumora {

using cbor::Value;

namespace {

constexpr uint8_t kPermissionBioEnrollment = 0x08;
constexpr uint64_t kFingerprintModality = 1;
constexpr uint64_t kTouchSensor = 1;
constexpr size_t kMaxFriendlyName = 32;

// NoActivity and Timeout share 0x0D, but captureSample() turns a scripted Timeout into an error
// before it asks for a code, so from there 0x0D stands for NoActivity only.
uint8_t sampleStatus(SampleOutcome outcome)
{
    switch (outcome) {
    case SampleOutcome::Good:
        return 0x00;
    case SampleOutcome::TooHigh:
        return 0x01;
    case SampleOutcome::TooFast:
        return 0x05;
    case SampleOutcome::NoActivity:
        return 0x0D;
    case SampleOutcome::Timeout:
        return 0x0D;
    case SampleOutcome::Exists:
        return 0x0B;
    }
    // Reached only when the value is none of the listed enumerators.
    return 0x00;
}

} // namespace

// Replaces what is left of the old script rather than adding to it. The mutex is the one
// captureSample() holds while it pops, so a script can be swapped while an enrolment runs.
void Authenticator::setSampleScript(std::deque<SampleOutcome> script)
{
    std::lock_guard lock(m_scriptMutex);
    m_settings.sampleScript = std::move(script);
}

// Needs m_enrollingTemplate to be set, since it is dereferenced for the first answer and for the
// finished print. With 3 samples per enrolment and the script TooFast, Good, Good, Good, the
// answers report status 0x05 with 3 remaining, then 0x00 with 2, 1 and 0. Once the script is used
// up, each further sample counts as Good.
Authenticator::Reply Authenticator::captureSample(const std::atomic<bool>& cancel, bool first)
{
    SampleOutcome outcome = SampleOutcome::Good;
    {
        // Held for the pop alone: awaitUser() below may block, and setSampleScript() must not have
        // to wait for it.
        std::lock_guard lock(m_scriptMutex);
        if (!m_settings.sampleScript.empty()) {
            outcome = m_settings.sampleScript.front();
            m_settings.sampleScript.pop_front();
        }
    }
    // A scripted timeout fails at once, without asking for a touch. Its script entry is used up,
    // but the template and the remaining count stay, so the platform can go on with the next
    // capture.
    if (outcome == SampleOutcome::Timeout)
        return fail(status::kUserActionTimeout);
    if (const uint8_t touched = awaitUser(cancel); touched != status::kOk)
        return fail(touched);
    if (outcome == SampleOutcome::Good && m_remainingSamples > 0)
        --m_remainingSamples;
    Value answer = Value::map();
    if (first)
        answer.set(4, Value::byteString(*m_enrollingTemplate));
    answer.set(5, Value::unsignedInt(sampleStatus(outcome)));
    answer.set(6, Value::unsignedInt(m_remainingSamples));
    // Until the last good sample the new print exists only in m_enrollingTemplate and is not
    // persisted. The reset has to follow the push, which reads the identifier, and it makes any
    // later 0x02 for this enrolment fail.
    if (m_remainingSamples == 0) {
        m_state.fingerprints.push_back({*m_enrollingTemplate, std::string()});
        m_enrollingTemplate.reset();
        persist();
    }
    return ok(std::move(answer));
}

Authenticator::Reply Authenticator::bioEnrollment(
    const Bytes& request, const Value& params, const std::atomic<bool>& cancel)
{
    const Value* modality = params.find(1);
    const Value* subCommandValue = params.find(2);
    const Value* subParams = params.find(3);
    const Value* protocol = params.find(4);
    const Value* param = params.find(5);
    const Value* getModality = params.find(6);
    // The presence of the key decides, not its value: false gets the same answer as true. It is
    // handled before the required parameters, so it needs neither a subcommand nor a token.
    if (getModality) {
        if (!getModality->isBool())
            return fail(status::kCborUnexpectedType);
        Value answer = Value::map();
        answer.set(1, Value::unsignedInt(kFingerprintModality));
        return ok(std::move(answer));
    }
    if (!modality || !subCommandValue)
        return fail(status::kMissingParameter);
    if (!modality->isUnsigned() || !subCommandValue->isUnsigned() || (subParams && !subParams->isMap()))
        return fail(status::kCborUnexpectedType);
    if (modality->number != kFingerprintModality)
        return fail(status::kInvalidParameter);
    const uint64_t subCommand = subCommandValue->number;

    // The message to be authenticated starts with the modality and the subcommand, 01 02 for the
    // next sample. The lambda is called only in cases up to 0x06, so the cast to one byte loses
    // nothing.
    auto authenticated = [&]() {
        const Bytes message = macMessage(
            {static_cast<uint8_t>(kFingerprintModality), static_cast<uint8_t>(subCommand)}, request, subParams);
        return checkToken(protocol, param, message, kPermissionBioEnrollment);
    };
    // An identifier of the wrong type gives nullptr like an absent one, so both end as a missing
    // parameter.
    auto templateParam = [&]() -> const Value* {
        const Value* id = subParams ? subParams->find(1) : nullptr;
        return id && id->isBytes() ? id : nullptr;
    };
    auto findTemplate = [&](const Bytes& id) {
        for (auto it = m_state.fingerprints.begin(); it != m_state.fingerprints.end(); ++it)
            if (it->templateId == id)
                return it;
        return m_state.fingerprints.end();
    };

    switch (subCommand) {
    case 0x07: {
        Value answer = Value::map();
        answer.set(2, Value::unsignedInt(kTouchSensor));
        answer.set(3, Value::unsignedInt(m_profile.samplesPerEnrollment));
        answer.set(8, Value::unsignedInt(kMaxFriendlyName));
        return ok(std::move(answer));
    }
    case 0x01: {
        if (const uint8_t checked = authenticated(); checked != status::kOk)
            return fail(checked);
        if (m_state.fingerprints.size() >= m_profile.maxTemplates)
            return fail(status::kFpDatabaseFull);
        Bytes id;
        // Two bytes give 65536 identifiers. The check for a full database above bounds how many
        // are taken, so a free one turns up as long as maxTemplates is below that number.
        do {
            id = crypto::randomBytes(2);
        } while (findTemplate(id) != m_state.fingerprints.end());
        // Starting again silently replaces an enrolment that was still unfinished.
        m_enrollingTemplate = id;
        m_remainingSamples = m_profile.samplesPerEnrollment;
        return captureSample(cancel, true);
    }
    case 0x02: {
        const Value* id = templateParam();
        if (!id)
            return fail(status::kMissingParameter);
        if (const uint8_t checked = authenticated(); checked != status::kOk)
            return fail(checked);
        if (!m_enrollingTemplate || *m_enrollingTemplate != id->bytes)
            return fail(status::kInvalidParameter);
        return captureSample(cancel, false);
    }
    // Cancelling needs no token or identifier and succeeds even when no enrolment is in progress.
    case 0x03:
        m_enrollingTemplate.reset();
        return Reply{};
    case 0x04: {
        if (const uint8_t checked = authenticated(); checked != status::kOk)
            return fail(checked);
        // Having no prints is reported as an error, not as an empty list.
        if (m_state.fingerprints.empty())
            return fail(status::kInvalidOption);
        Value infos = Value::array();
        for (const Fingerprint& f : m_state.fingerprints) {
            Value info = Value::map();
            info.set(1, Value::byteString(f.templateId));
            info.set(2, Value::textString(f.friendlyName));
            infos.items.push_back(std::move(info));
        }
        Value answer = Value::map();
        answer.set(7, std::move(infos));
        return ok(std::move(answer));
    }
    case 0x05:
    case 0x06: {
        const Value* id = templateParam();
        const Value* name = subParams ? subParams->find(2) : nullptr;
        // Only renaming needs a name. Removal ignores one, though its type is still checked below.
        if (!id || (subCommand == 0x05 && !name))
            return fail(status::kMissingParameter);
        if (name && !name->isText())
            return fail(status::kCborUnexpectedType);
        // The token comes before the lookup, so a caller without one cannot find out which
        // identifiers exist.
        if (const uint8_t checked = authenticated(); checked != status::kOk)
            return fail(checked);
        auto fingerprint = findTemplate(id->bytes);
        if (fingerprint == m_state.fingerprints.end())
            return fail(status::kInvalidOption);
        if (subCommand == 0x05) {
            // The limit counts bytes, not characters: 16 letters of two UTF-8 bytes each fill it.
            // An empty name is accepted.
            if (name->text.size() > kMaxFriendlyName)
                return fail(status::kInvalidParameter);
            fingerprint->friendlyName = name->text;
        } else {
            m_state.fingerprints.erase(fingerprint);
        }
        persist();
        return Reply{};
    }
    default:
        return fail(status::kInvalidSubcommand);
    }
}

} // namespace lumora
