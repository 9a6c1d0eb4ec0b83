// Fuzz target for what a Sentinel and a server behind it send while the
// master is looked for: any bytes, read as the connection reads them, then
// as the answer to SENTINEL get-master-addr-by-name and to ROLE.
//
// Properties: nothing crashes or allocates beyond what the bytes can hold
// or the reader's bounds allow;
// a master's address handed on has a host in an address's own form and a
// port from 1 to 65535, so that what a Sentinel says can only name a place
// to connect to; a ROLE answer counts no more replicas than the reply holds;
// what a refusal says is printable.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "share/contract.hpp"
#include "share/reply.hpp"
#include "share/reply_reader.hpp"
#include "share/sentinel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnveld::share;
  std::optional<LinkFailure> failure;
  const std::vector<Reply> replies =
      ParseReplies(std::string_view(reinterpret_cast<const char*>(data), size), &failure);
  for (const Reply& reply : replies) {
    if (const std::optional<MasterAnswer> answer = ParseMasterAnswer(reply)) {
      if (answer->master) {
        FUZZ_CHECK(IsShareHost(answer->master->host));
        FUZZ_CHECK(answer->master->port >= 1 && answer->master->port <= 65535);
        FUZZ_CHECK(reply.type == Reply::Type::kArray);
      } else {
        FUZZ_CHECK(reply.type == Reply::Type::kNil);
      }
    }
    LinkFailure refused;
    if (!MasterRole(reply, &refused)) {
      const std::string said = refused.Describe();
      FUZZ_CHECK(std::all_of(said.begin(), said.end(), [](char c) { return c >= 32 && c <= 126; }));
    }
    if (const std::optional<RoleAnswer> role = ParseRoleReply(reply)) {
      FUZZ_CHECK(role->replicas >= 0);
      FUZZ_CHECK(role->master || role->replicas == 0);
      FUZZ_CHECK(!role->master ||
                 static_cast<std::size_t>(role->replicas) == reply.elements[2].elements.size());
    }
  }
  return 0;
}
