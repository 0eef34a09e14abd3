// The account commands' bodies (modules/account/auth).
#include "lib/commands/bodies.hpp"
#include "modules/account/auth/account.hpp"
#include "modules/account/auth/pairing.hpp"

namespace korvale_lib::commands {

void install_auth(BodyTable& t) {
  namespace auth = korvale::auth;
  t.set<cmd::auth_begin_signin>(&auth::auth_begin_signin);
  t.set<cmd::auth_exchange_pairing>(&auth::auth_exchange_pairing);
  t.set<cmd::auth_get_session>(&auth::auth_get_session);
  t.set<cmd::auth_list_sessions>(&auth::auth_list_sessions);
  t.set<cmd::auth_pairing_status>(&auth::auth_pairing_status);
  t.set<cmd::auth_revoke_session>(&auth::auth_revoke_session);
  t.set<cmd::auth_sign_out>(&auth::auth_sign_out);
}

}  // namespace korvale_lib::commands
