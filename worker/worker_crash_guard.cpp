// The journal worker's crash reporter, installed by a process-wide
// initialiser before main runs and uninstalled by its destructor at exit.
#include "crash/crash_guard.h"
#include "platform/net/api_settings.h"
#include "platform/os/deployment_settings.h"
#include "platform/os/system_description.h"
#include "worker/worker_crash.h"

namespace {

constexpr const char* worker_app_id = "QDL";
constexpr const char* worker_app_version = "2025.03.26.0937";

crash_guard_values worker_values() {
    crash_guard_values v;
    v.app_id = worker_app_id;
    v.app_version = worker_app_version;
    v.upload_address = deployment_setting(crash_upload_address_setting).value_or("");
    v.minidump_type = 0;
    v.callback = on_worker_crash;
    return v;
}

crash_guard worker_guard(worker_values());

}  // namespace

void prepare_worker_crash_upload() {
    store_api_server_settings(read_api_server_settings(deployment_setting));
    set_worker_upload_values(worker_goods_serial(deployment_setting(worker_goods_serial_setting).value_or("")),
                             system_description());
}
