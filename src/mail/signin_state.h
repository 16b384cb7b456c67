#pragma once
// The sign-in part of the mail client's state: the Microsoft and the Google
// sign-in states with the endpoints they were built for. Built once at
// start-up and kept for the whole run.
#include <memory>

#include "mail/google_signin.h"
#include "mail/microsoft_signin.h"

namespace kelo::mail {

struct MailSignInState {
    MailSignInState(const MicrosoftEndpoints& microsoft_endpoints, GoogleEndpoints google)
        : microsoft(build_microsoft_oauth_config(microsoft_endpoints)),
          google(builtin_google_client(google)),
          google_endpoints(std::move(google)) {}

    MicrosoftSignInState microsoft;
    GoogleSignInState google;
    const GoogleEndpoints google_endpoints;
};

}  // namespace kelo::mail
