/*
 * Runs a PAM transaction for the stored user under kPamService, relaying PAM's conversation
 * messages to a Prompt through `converse`. `available` only starts and ends a transaction with an
 * empty conversation, to learn whether PAM accepts the service and user. `authenticate` passes the
 * prompt as `converse`'s data and requires both authentication and account management to succeed.
 */
#include "helpers/touchid/pam_authenticator.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace pelorin::touchid {
namespace {

void wipe(std::string& secret) {
  // Zeroes the whole capacity, not just the size, so bytes left over from an earlier, longer
  // answer are cleared too.
  explicit_bzero(secret.data(), secret.capacity());
  secret.clear();
}

void free_responses(pam_response* responses, int count) {
  for (int i = 0; i < count; ++i) {
    if (responses[i].resp) {
      explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
      std::free(responses[i].resp);
    }
  }
  std::free(responses);
}

int converse(int count, const pam_message** messages, pam_response** out, void* data) {
  auto& prompt = *static_cast<Prompt*>(data);
  // A count outside 1..PAM_MAX_NUM_MSG fails the conversation before anything is allocated.
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* responses = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (!responses) return PAM_BUF_ERR;
  // Reserved beyond the small-string buffer so that the text stays in one
  // place and is wiped there.
  std::string answer;
  // The same string is reused for every question and wiped after each one.
  answer.reserve(512);
  for (int i = 0; i < count; ++i) {
    const pam_message& m = *messages[i];
    const std::string text = m.msg ? m.msg : "";
    switch (m.msg_style) {
      case PAM_PROMPT_ECHO_OFF:
      case PAM_PROMPT_ECHO_ON: {
        bool answered = prompt.ask({text, m.msg_style == PAM_PROMPT_ECHO_OFF}, answer);
        // The malloc'd copy goes to PAM in `*out`; if strndup fails, the conversation ends the
        // same way a cancel does.
        if (answered) responses[i].resp = strndup(answer.data(), answer.size());
        wipe(answer);
        if (!answered || !responses[i].resp) {
          free_responses(responses, count);
          return PAM_CONV_ERR;
        }
        break;
      }
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        prompt.tell(text);
        break;
      default:
        free_responses(responses, count);
        return PAM_CONV_ERR;
    }
  }
  *out = responses;
  return PAM_SUCCESS;
}

}  // namespace

bool PamAuthenticator::available() {
  if (user_.empty()) return false;
  pam_conv conversation{nullptr, nullptr};
  pam_handle_t* handle = nullptr;
  int rc = pam_start(kPamService, user_.c_str(), &conversation, &handle);
  if (handle) pam_end(handle, rc);
  return rc == PAM_SUCCESS;
}

bool PamAuthenticator::authenticate(Prompt& prompt) {
  pam_conv conversation{converse, &prompt};
  pam_handle_t* handle = nullptr;
  int rc = pam_start(kPamService, user_.c_str(), &conversation, &handle);
  if (rc != PAM_SUCCESS) {
    if (handle) pam_end(handle, rc);
    return false;
  }
  rc = pam_authenticate(handle, 0);
  // Account management runs only after authentication succeeds, and its code is the one passed to
  // pam_end and returned.
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, 0);
  pam_end(handle, rc);
  return rc == PAM_SUCCESS;
}

std::string current_user_name() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // Any failure gives "", including a buffer too small for the entry (getpwuid_r then reports
  // ERANGE), and `available` rejects an empty user.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) return "";
  return found->pw_name;
}

}  // namespace pelorin::touchid
