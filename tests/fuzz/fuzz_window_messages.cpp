// Feeds arbitrary bytes to the window-message datagram decoder: whatever it accepts must encode
// back to a datagram that decodes to the same fields.
#include <cstdlib>
#include <optional>

#include "platform/ipc/WindowDatagram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using platform::DecodeWindowDatagram;
    const std::optional<platform::WindowDatagram> decoded = DecodeWindowDatagram({data, size});
    if (!decoded)
        return 0;
    const std::optional<platform::WindowDatagram> again
        = DecodeWindowDatagram(EncodeWindowDatagram(*decoded));
    if (!again || again->kind != decoded->kind || again->window != decoded->window
        || again->message != decoded->message || again->wParam != decoded->wParam
        || again->lParam != decoded->lParam || again->queryId != decoded->queryId
        || again->status != decoded->status || again->result != decoded->result)
        std::abort();
    return 0;
}
