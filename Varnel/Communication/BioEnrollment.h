#pragma once

#include "Communication/PinProtocol.h"
#include "Platform/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class SecretBytes;
class SSecret;

// lastEnrollSampleStatus values; 0x0C has no case.
enum class LastEnrollSampleStatus : uint64_t {
    fpGood = 0x00,
    fpTooHigh = 0x01,
    fpTooLow = 0x02,
    fpTooLeft = 0x03,
    fpTooRight = 0x04,
    fpTooFast = 0x05,
    fpTooSlow = 0x06,
    fpPoorQuality = 0x07,
    fpTooSkewed = 0x08,
    fpTooShort = 0x09,
    fpMergeFailure = 0x0A,
    fpExists = 0x0B,
    noUserActivity = 0x0D,
    noUserPresenceTransition = 0x0E,
};

std::optional<LastEnrollSampleStatus> lastEnrollSampleStatusFromRaw(uint64_t raw);

// One enrolled fingerprint.
struct TemplateInfo {
    Bytes templateId;
    std::string templateFriendlyName;
    bool operator==(const TemplateInfo&) const = default;
};

// The state of a running enrolment.
struct EnrollResponse {
    Bytes templateId;
    LastEnrollSampleStatus lastEnrollSampleStatus = LastEnrollSampleStatus::fpGood;
    uint64_t remainingSamples = 0;
};

// Requests of authenticatorBioEnrollment (0x09, also for preview-only keys): modality 1
// (fingerprint), the subcommand, and for authenticated requests
// secret.authenticate(token, 01 || subCommand || params).
namespace BioEnrollment {

inline constexpr uint8_t kBioEnrollment = 0x09;

// The parsed answer; a field is present only when the answer carries it with the right kind.
struct Response {
    std::optional<uint64_t> modality;
    std::optional<uint64_t> fingerprintKind;
    std::optional<uint64_t> maxCaptureSamplesRequiredForEnroll;
    std::optional<Bytes> templateId;
    std::optional<LastEnrollSampleStatus> lastEnrollSampleStatus;
    std::optional<uint64_t> remainingSamples;
    std::optional<std::vector<TemplateInfo>> templateInfos;
    std::optional<uint64_t> maxTemplateFriendlyName;
};

Bytes getModality();
Bytes getFingerprintSensorInfo();
Bytes enrollBegin(PinProtocol protocol, uint64_t timeoutMs, const SecretBytes& token, const SSecret& secret);
Bytes enrollCaptureNextSample(
    PinProtocol protocol, const Bytes& templateId, uint64_t timeoutMs, const SecretBytes& token, const SSecret& secret);
Bytes cancelCurrentEnrollment();
Bytes enumerateEnrollments(PinProtocol protocol, const SecretBytes& token, const SSecret& secret);
Bytes setFriendlyName(PinProtocol protocol, const Bytes& templateId, const std::string& name, const SecretBytes& token,
    const SSecret& secret);
Bytes removeEnrollment(PinProtocol protocol, const Bytes& templateId, const SecretBytes& token, const SSecret& secret);

} // namespace BioEnrollment

namespace BioEnrollmentResponse {

// Prints nothing: an answer that does not parse gives the all-absent record.
BioEnrollment::Response parseCborBioEnrollment(const Bytes& answer);

} // namespace BioEnrollmentResponse
