#pragma once
// An HTTP client for unit tests: records every request and answers from a script (a 200 by default).
#include <deque>
#include <mutex>
#include <vector>

#include "net/http.h"

namespace kelvor::testing {

class ScriptedHttp final : public HttpClient {
public:
    HttpResult send(const HttpRequest& request) override {
        std::lock_guard lock(mutex_);
        requests.push_back(request);
        if (answers.empty()) return HttpResponse{200, {}, {}};
        HttpResult next = answers.front();
        answers.pop_front();
        return next;
    }
    void answer(HttpResult result) {
        std::lock_guard lock(mutex_);
        answers.push_back(std::move(result));
    }
    static HttpResult status(long code) {
        if (code >= 400) return HttpStatusFailure{code};
        return HttpResponse{code, {}, {}};
    }
    static HttpResult offline() { return HttpTransportFailure{"could not connect"}; }

    std::vector<HttpRequest> requests;
    std::deque<HttpResult> answers;

private:
    std::mutex mutex_;
};

// The value of a request header, or "" when absent.
inline std::string header_of(const HttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) return value;
    }
    return {};
}

}  // namespace kelvor::testing
