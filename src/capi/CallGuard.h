#pragma once

#include "bus/status/ZltStatus.h"

#include <exception>
#include <string>

namespace zlt::capi {

// Keeps everything but a status inside a C function of the library: it refuses
// NULL out-pointers before the work starts, and turns an exception thrown by
// the work into a status. Either failure is recorded here with the function's
// name, and stays the latest error until the work itself reports a failure.
class CallGuard {
public:
    // What the work gives back: a status (0 for success), or a value such as
    // a count, which is 0 after a failure.
    enum class Answer { Status, Value };

    // `outMissing`: one of the function's out-pointers is NULL.
    template <class Work>
    int32_t run(const char *operation, Answer answer, Work &&work, bool outMissing = false) noexcept
    {
        try {
            if (outMissing)
                return fail(ZLT_ERR_INVALID_ARGUMENT, operation, "an out-pointer is NULL", answer);
            m_refused = false;
            const int32_t result = work();
            if (answer == Answer::Status && result != ZLT_OK && !m_refused)
                m_latest = false;
            return result;
        } catch (const std::exception &e) {
            return fail(ZLT_ERR_INTERNAL, operation, e.what(), answer);
        } catch (...) {
            return fail(ZLT_ERR_INTERNAL, operation, "unexpected exception", answer);
        }
    }

    // True while the guard's own failure is the latest one.
    bool hasLatestError() const { return m_latest; }
    const LastError &error() const { return m_error; }
    // The work has cleared its errors (a new start): the guard's failure is past too.
    void forget() { m_latest = false; }
    // Called by the work: refuses the call for a reason of the caller's own,
    // which becomes the latest error.
    int32_t refuse(int32_t status, const char *operation, const std::string &why) noexcept
    {
        m_refused = true;
        return fail(status, operation, why.c_str(), Answer::Status);
    }

private:
    int32_t fail(int32_t status, const char *operation, const char *what, Answer answer) noexcept
    {
        try {
            m_error.set(status, std::string(operation) + ": " + what);
        } catch (...) {
            m_error.clear();  // no memory even for the text: the status alone tells
        }
        m_latest = true;
        return answer == Answer::Status ? status : 0;
    }

    LastError m_error;
    bool m_latest = false;
    bool m_refused = false;  // the running work called refuse()
};

} // namespace zlt::capi
