#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velquor {

// A document of another shape than its readers expect; the message names it.
class DocumentShapeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The names of the state documents in shape errors.
inline constexpr const char* PEERS_DOCUMENT = "peers document";
inline constexpr const char* BLOCKLIST_DOCUMENT = "blocklist document";
inline constexpr const char* POLICIES_DOCUMENT = "policies document";
inline constexpr const char* STATE_DOCUMENT = "runtime state document";

// Throws DocumentShapeError "<document>: <what>".
[[noreturn]] void throw_shape_error(const char* document, const std::string& what);

// The top-level object of a document, as const as the document.
template <class Value> auto& document_object(Value& doc, const char* document) {
    auto* o = doc.if_object();
    if (!o)
        throw_shape_error(document, "top level is not an object");
    return *o;
}

// The blocklist's "ips", or nullptr when the member is missing (counts as empty).
const boost::json::array* blocklist_ips(const boost::json::value& blocklist);

// The policies' "peer_actions", or nullptr when the member is missing (counts as empty).
const boost::json::object* policy_peer_actions(const boost::json::value& policies);

// JSON truth value: false, null, 0, "", [] and {} are false.
bool json_truthy(const boost::json::value& v);

// A whole number read from a number (cut toward zero) or from decimal text (parse_int);
// nothing for any other value and for one beyond 64 bits.
std::optional<std::int64_t> whole_number_of(const boost::json::value& v);

// A member of the configuration document; nullptr when it (or an object to hold it) is
// absent.
const boost::json::value* config_member(const boost::json::value& config, const char* key);

// A configuration member read by truth value; `missing` when the member (or an object
// to hold it) is absent.
bool config_flag(const boost::json::value& config, const char* key, bool missing);

// The configuration's "router_process_names": the names it lists when it is an array of
// texts, else nothing, and then `why` says what is wrong with it ("" when it is absent).
std::optional<std::vector<std::string>> config_router_names(const boost::json::value& config,
                                                            std::string& why);

} // namespace velquor
