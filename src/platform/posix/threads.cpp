// Threads whose stack size the caller chooses.
#include "platform/platform.hpp"

#include <pthread.h>

namespace vantrel::platform {

namespace {

struct ThreadStart {
    void (*body)(void*);
    void* context;
};

void* thread_main(void* argument) {
    auto* start = static_cast<ThreadStart*>(argument);
    start->body(start->context);
    return nullptr;
}

}  // namespace

// Runs body(context) on a new thread with the stack size asked for and joins it before returning,
// so `start`, which lives on this function's stack, outlives the thread that reads it.
std::error_code run_on_thread_with_stack(std::size_t stack_bytes, void (*body)(void*), void* context) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes)) return {error, std::system_category()};
    // When the size is refused (EINVAL below PTHREAD_STACK_MIN), no thread is created, but the
    // attributes are still destroyed before the error is returned.
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    ThreadStart start{body, context};
    pthread_t thread;
    if (error == 0) error = pthread_create(&thread, &attributes, thread_main, &start);
    pthread_attr_destroy(&attributes);
    if (error != 0) return {error, std::system_category()};
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace vantrel::platform
