#pragma once

#include <memory>
#include <string>

#include "web/http_client.h"
#include "web/service_bases.h"

namespace vantrel::test {

// Client settings for a service on a loopback http address.
inline networking::http::Settings loopback_settings() {
    networking::http::Settings s;
    s.allow_plain_http = true;
    return s;
}

inline std::shared_ptr<networking::http::Client> loopback_client() {
    return std::make_shared<networking::http::Client>(loopback_settings());
}

// Every service at one base.
inline web_services::ServiceBases all_at(const std::string& base) { return {base, base, base, base}; }

}  // namespace vantrel::test
