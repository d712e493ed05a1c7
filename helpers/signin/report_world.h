// Shared by the sign-in window and its web process extension: the script
// world that the window's reporting script runs in, and the name under which
// each frame's global object in that world holds the id of the page (the
// view) the frame belongs to.
#pragma once

namespace pelorin::signin {

inline constexpr char kReportWorld[] = "pelorin-signin";
inline constexpr char kPageIdName[] = "pelorinSigninPage";

}  // namespace pelorin::signin
