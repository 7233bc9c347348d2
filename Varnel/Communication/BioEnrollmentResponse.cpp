/*
 * Turns the key's CBOR answer to a fingerprint request into a record of optional fields. One
 * parser serves all the subcommands, so the caller must check which fields are present. Unknown
 * keys are passed over.
 */
#include "Communication/BioEnrollment.h"

#include "Communication/Cbor.h"

std::optional<LastEnrollSampleStatus> lastEnrollSampleStatusFromRaw(uint64_t raw)
{
    // The enum has a gap at 0x0C and ends at 0x0E; other numbers must not reach the cast.
    if (raw == 0x0C || raw > 0x0E)
        return std::nullopt;
    return static_cast<LastEnrollSampleStatus>(raw);
}

namespace BioEnrollmentResponse {

BioEnrollment::Response parseCborBioEnrollment(const Bytes& answer)
{
    BioEnrollment::Response response;
    const auto decoded = decodeCbor(answer);
    if (!decoded || !decoded->map())
        return response;
    // Pairs are taken in order, so a repeated key overwrites the earlier value. For the plain
    // number fields, a later value of the wrong kind also clears it.
    for (const auto& [key, value] : *decoded->map()) {
        const auto number = key.unsignedValue();
        if (!number)
            continue;
        const auto unsignedField = value.unsignedValue();
        switch (*number) {
        case 1:
            response.modality = unsignedField;
            break;
        case 2:
            response.fingerprintKind = unsignedField;
            break;
        case 3:
            response.maxCaptureSamplesRequiredForEnroll = unsignedField;
            break;
        case 4:
            if (value.byteString())
                response.templateId = *value.byteString();
            break;
        case 5:
            // A status outside the enum leaves the field absent, just like a missing one.
            if (unsignedField)
                response.lastEnrollSampleStatus = lastEnrollSampleStatusFromRaw(*unsignedField);
            break;
        case 6:
            response.remainingSamples = unsignedField;
            break;
        case 7:
            if (const auto* array = value.array()) {
                std::vector<TemplateInfo> templates;
                // Elements that are not maps are dropped, but a map without a usable id or name is
                // still listed, with that field empty.
                for (const auto& element : *array) {
                    if (!element.map())
                        continue;
                    TemplateInfo info;
                    if (const auto* id = element.find(CborValue(uint64_t{1})); id && id->byteString())
                        info.templateId = *id->byteString();
                    if (const auto* name = element.find(CborValue(uint64_t{2})); name && name->textString())
                        info.templateFriendlyName = *name->textString();
                    templates.push_back(std::move(info));
                }
                // An empty array gives a present but empty list, which callers can tell from an
                // answer without key 7.
                response.templateInfos = std::move(templates);
            }
            break;
        case 8:
            response.maxTemplateFriendlyName = unsignedField;
            break;
        default:
            break;
        }
    }
    return response;
}

} // namespace BioEnrollmentResponse
