#pragma once

// The in-process stand-in server a benchmark talks to over TLS, with one demo
// user, and a work folder of the benchmark's own holding the server's CA. The
// library finds both through QUORVEL_SERVER_URL and QUORVEL_CA_FILE. The
// server stops and the folder goes with the object, however the benchmark
// ends.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "devserver/AccountEndpoints.h"
#include "devserver/DevServer.h"
#include "devserver/Endpoints.h"

namespace benchsupport {

class StandIn {
  public:
    // `routes`, when given, adds or replaces routes before the server starts.
    StandIn(const std::string& stem, const char* user, const char* password,
            const std::function<void(devserver::DevServer&)>& routes = {})
        : server_(options()),
          work_(std::filesystem::temp_directory_path() /
                (stem + "-" + std::to_string(::getpid()))) {
        devserver::installEndpoints(server_);
        devserver::addDemoUser(server_.users(), user, password);
        if (routes) routes(server_);
        server_.start();
        std::filesystem::create_directories(work_);
        const std::string caFile = (work_ / "ca.pem").string();
        server_.writeCaCertificate(caFile);
        ::setenv("QUORVEL_SERVER_URL", server_.baseUrl().c_str(), 1);
        ::setenv("QUORVEL_CA_FILE", caFile.c_str(), 1);
    }
    ~StandIn() {
        server_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(work_, ignored);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    devserver::DevServer& server() { return server_; }
    const std::filesystem::path& work() const { return work_; }
    std::filesystem::path caFile() const { return work_ / "ca.pem"; }

  private:
    static devserver::DevServerOptions options() {
        devserver::DevServerOptions options;
        options.recordRequests = false;
        options.keepAliveSeconds = 30;
        return options;
    }

    devserver::DevServer server_;
    std::filesystem::path work_;
};

}  // namespace benchsupport
