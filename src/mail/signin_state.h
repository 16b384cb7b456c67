#pragma once
// The sign-in part of the mail client's state: the Microsoft and the Google
// sign-in states with the endpoints they were built for. Built once at
// start-up and kept for the whole run.
#include <memory>

#include "signin/google_signin.h"
#include "signin/microsoft_signin.h"

namespace kelo::mail {

struct MailSignInState {
    MailSignInState(const signin::MicrosoftEndpoints& microsoft_endpoints, signin::GoogleEndpoints google)
        : microsoft(signin::build_microsoft_oauth_config(microsoft_endpoints)),
          google(signin::builtin_google_client(google)),
          google_endpoints(std::move(google)) {}

    signin::MicrosoftSignInState microsoft;
    signin::GoogleSignInState google;
    const signin::GoogleEndpoints google_endpoints;
};

}  // namespace kelo::mail
