/*
 * Writes HELPER_MESSAGE_PREFIX, the reason and a newline to descriptor 2, resuming after partial
 * writes and stopping silently on an error, then returns `status`.
 */
#include "helper/Refusal.h"

#include "system/HelperProtocol.h"

#include <unistd.h>

namespace velquor::helper {

int refuse(const std::string& why, int status) {
    std::string line(HELPER_MESSAGE_PREFIX);
    line += why;
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(2, line.data() + done, line.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return status;
}

} // namespace velquor::helper
