#pragma once
// The deployment's addresses and texts that the pages show or open (help,
// FAQ, the maker's pages, the update folder, the support address, the
// product serial). Only these names leave deployment.ini for the pages:
// the file also holds keys that must stay on the native side.
#include <vector>

#include "platform/kit/value.h"

class frame;

inline constexpr const char* page_setting_names[] = {
    "guide_url",           // the product site's online guide
    "faq_url",             // the product site's FAQ page
    "tutorial_url",        // the maker's tutorial page
    "maker_site_url",      // the maker's web site
    "web_service_url",     // the maker's web customer-service page
    "service_account_id",  // the customer-service account of the chat client
    "product_site_url",    // the product site, where the update folder lies
    "support_email",       // the support e-mail address
    "maker_notice",        // the maker's notice line of the about dialog
    "goods_serial",        // the product serial sent to the server API
    "ads_goods_path",      // the last part of the promotion links' path
};

// A map of every name above to its value; an empty text when not set.
kit::value page_settings();

kit::value native_get_page_settings(frame& f, const std::vector<kit::value>& a);
