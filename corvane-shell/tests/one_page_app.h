// An application whose scheme answers every request with the same small page, for tests that need
// real windows and pages but no page of the program.
#pragma once

#include "corvane/shell/application.h"

#include <memory>
#include <string>
#include <utility>

namespace corvane::shell::testing_page {

inline Result<std::unique_ptr<Application>> app_with_one_page(std::string body) {
    auto created = Application::create();
    if (!created) return created;
    (*created)->set_scheme_handler([body = std::move(body)](const SchemeRequest&, SchemeResponder respond) {
        SchemeResponse page;
        page.set_header("Content-Type", "text/html; charset=utf-8");
        page.body = "<!doctype html><body>" + body + "</body>";
        respond(std::move(page));
    });
    return created;
}

}  // namespace corvane::shell::testing_page
