// How Ctap2 commands travel to a key on a smart-card reader.
#include "Communication/Ctap2.h"
#include "Communication/PcscHelper.h"

std::pair<Bytes, IoReturn> Ctap2::sendCommandNfc(CTAPHID cmd, const Bytes& data)
{
    switch (cmd) {
    case CTAPHID::MSG:
        return pcscHelper->sendRawApdu(data);
    case CTAPHID::CBOR:
        return pcscHelper->sendCmdCbor(data);
    case CTAPHID::CANCEL:
        // Nothing goes to the card: the polling request stops at its next pass.
        pcscHelper->cancel = true;
        return {{}, kIOReturnSuccess};
    case CTAPHID::PROPRIETARY_CMD:
        return pcscHelper->sendApdu(pcscHelper->PROPRIETARY_MSG, data);
    case CTAPHID::PROPRIETARY_PICC_CMD: {
        auto [answer, result] = pcscHelper->transmit(data);
        return {std::move(answer), result == kIOReturnSuccess ? kIOReturnSuccess : kIOReturnError};
    }
    default:
        return {{}, kIOReturnUnsupported};
    }
}
