#include "views/ConnectionCells.h"

namespace velquor {

std::string connection_cell(const ConnectionRecord& rec, int column) {
    switch (column) {
    case 0:
        return rec.proto;
    case 1:
        return rec.local_ip + ':' + std::to_string(rec.local_port);
    case 2:
        return rec.remote_ip + ':' + std::to_string(rec.remote_port);
    case 3:
        return rec.state;
    case 4:
        return rec.pid ? std::to_string(*rec.pid) : std::string();
    case 5:
        return rec.process_name.value_or(std::string());
    case 6:
        return rec.classification;
    case 7:
        return rec.action;
    case 8:
        return rec.observed_at;
    default:
        return {};
    }
}

} // namespace velquor
