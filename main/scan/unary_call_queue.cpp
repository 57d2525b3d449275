/*
 * One thread takes completed calls off the queue, runs their callbacks and deletes them;
 * destruction cancels live calls, then shuts down and joins.
 */
#include "main/scan/unary_call_queue.h"

unary_call_queue::unary_call_queue() : thread_([this] { run(); }) {}

unary_call_queue::~unary_call_queue() {
    {
        std::lock_guard lock(mutex_);
        for (call_base* call : live_) call->context.TryCancel();
    }
    queue_.Shutdown();
    thread_.join();
}

void unary_call_queue::run() {
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok)) {
        auto* call = static_cast<call_base*>(tag);
        {
            std::lock_guard lock(mutex_);
            // Removed before the delete, so the destructor never cancels a freed context.
            live_.erase(call);
        }
        try {
            call->finish();
        } catch (...) {
            // A completion only logs; nothing may end this thread.
        }
        delete call;
    }
}
