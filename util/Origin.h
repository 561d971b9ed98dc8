// The origin of a web address (scheme, host, port): the unit the browser
// trusts documents by, and so the unit the account is trusted to. Two
// addresses are of one origin when their schemes and hosts are equal without
// regard to case and their ports are equal, an absent port standing for the
// scheme's own (80 for http, 443 for https).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  int port = 0;

  friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin of an http or https address. Nothing for any other address
// ("about:blank", "data:", "file:", a relative one) and for one whose host or
// port cannot be read: such a document belongs to no site.
std::optional<Origin> OriginOf(std::string_view url);

// "scheme://host:port", the port always written, so that the operator sees
// exactly which server was meant.
std::string ToString(const Origin& origin);

// Whether `url` is of the origin of `siteUrl`; false when either has none.
bool SameOrigin(std::string_view url, std::string_view siteUrl);

// How to name the origin of `url` to the operator: its origin, or, when it
// has none, its scheme alone ("an address of scheme \"about\"").
std::string DescribeOrigin(std::string_view url);

}  // namespace web
