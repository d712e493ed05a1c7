/*
 * Maps AT-SPI role numbers to reader role and subrole names by searching one constant table. Plain
 * text is the exception: it is handled outside the table, with a flag choosing between single-line
 * and multi-line names. role_name always returns a pair and falls back to "AXUnknown".
 * role_attribute then takes an optional pair, picks its role or subrole, and turns an absent pair
 * or an empty name into none.
 */
#include "platform/atspi/role_names.h"

#include <atspi/atspi-constants.h>

namespace pelorin::atspi {
namespace {

// One table entry: an AT-SPI role and the pair of names it maps to.
struct Row {
  AtspiRole atspi;
  RoleName name;
};

// Several roles share one pair; for example DIALOG, ALERT and FILE_CHOOSER all give
// AXWindow/AXDialog. The names are string literals, so the views in each RoleName stay valid for
// the whole program.
constexpr Row kRoles[] = {
    {ATSPI_ROLE_APPLICATION, {"AXApplication", ""}},
    {ATSPI_ROLE_FRAME, {"AXWindow", "AXStandardWindow"}},
    {ATSPI_ROLE_WINDOW, {"AXWindow", ""}},
    {ATSPI_ROLE_DIALOG, {"AXWindow", "AXDialog"}},
    {ATSPI_ROLE_ALERT, {"AXWindow", "AXDialog"}},
    {ATSPI_ROLE_FILE_CHOOSER, {"AXWindow", "AXDialog"}},
    {ATSPI_ROLE_PUSH_BUTTON, {"AXButton", ""}},
    {ATSPI_ROLE_TOGGLE_BUTTON, {"AXCheckBox", "AXToggle"}},
    {ATSPI_ROLE_CHECK_BOX, {"AXCheckBox", ""}},
    {ATSPI_ROLE_RADIO_BUTTON, {"AXRadioButton", ""}},
    {ATSPI_ROLE_COMBO_BOX, {"AXComboBox", ""}},
    {ATSPI_ROLE_LABEL, {"AXStaticText", ""}},
    {ATSPI_ROLE_STATIC, {"AXStaticText", ""}},
    {ATSPI_ROLE_CAPTION, {"AXStaticText", ""}},
    {ATSPI_ROLE_ENTRY, {"AXTextField", ""}},
    {ATSPI_ROLE_PASSWORD_TEXT, {"AXTextField", "AXSecureTextField"}},
    {ATSPI_ROLE_SPIN_BUTTON, {"AXIncrementor", ""}},
    {ATSPI_ROLE_SLIDER, {"AXSlider", ""}},
    {ATSPI_ROLE_SCROLL_BAR, {"AXScrollBar", ""}},
    {ATSPI_ROLE_SCROLL_PANE, {"AXScrollArea", ""}},
    {ATSPI_ROLE_VIEWPORT, {"AXScrollArea", ""}},
    {ATSPI_ROLE_PANEL, {"AXGroup", ""}},
    {ATSPI_ROLE_FILLER, {"AXGroup", ""}},
    {ATSPI_ROLE_SECTION, {"AXGroup", ""}},
    {ATSPI_ROLE_PARAGRAPH, {"AXGroup", ""}},
    {ATSPI_ROLE_FORM, {"AXGroup", ""}},
    {ATSPI_ROLE_GROUPING, {"AXFieldset", ""}},
    {ATSPI_ROLE_SPLIT_PANE, {"AXSplitGroup", ""}},
    {ATSPI_ROLE_LIST, {"AXList", ""}},
    {ATSPI_ROLE_LIST_BOX, {"AXList", ""}},
    {ATSPI_ROLE_LIST_ITEM, {"AXGroup", "AXListItem"}},
    {ATSPI_ROLE_TABLE, {"AXTable", ""}},
    {ATSPI_ROLE_TREE_TABLE, {"AXOutline", ""}},
    {ATSPI_ROLE_TREE, {"AXOutline", ""}},
    {ATSPI_ROLE_TABLE_ROW, {"AXRow", ""}},
    {ATSPI_ROLE_TREE_ITEM, {"AXRow", ""}},
    {ATSPI_ROLE_TABLE_CELL, {"AXCell", ""}},
    {ATSPI_ROLE_COLUMN_HEADER, {"AXCell", ""}},
    {ATSPI_ROLE_ROW_HEADER, {"AXCell", ""}},
    {ATSPI_ROLE_MENU_BAR, {"AXMenuBar", ""}},
    {ATSPI_ROLE_MENU, {"AXMenu", ""}},
    {ATSPI_ROLE_MENU_ITEM, {"AXMenuItem", ""}},
    {ATSPI_ROLE_CHECK_MENU_ITEM, {"AXMenuItem", ""}},
    {ATSPI_ROLE_RADIO_MENU_ITEM, {"AXMenuItem", ""}},
    {ATSPI_ROLE_TOOL_BAR, {"AXToolbar", ""}},
    {ATSPI_ROLE_STATUS_BAR, {"AXGroup", ""}},
    {ATSPI_ROLE_PAGE_TAB_LIST, {"AXTabGroup", ""}},
    {ATSPI_ROLE_PAGE_TAB, {"AXRadioButton", "AXTabButton"}},
    {ATSPI_ROLE_PROGRESS_BAR, {"AXProgressIndicator", ""}},
    {ATSPI_ROLE_LINK, {"AXLink", ""}},
    {ATSPI_ROLE_IMAGE, {"AXImage", ""}},
    {ATSPI_ROLE_ICON, {"AXImage", ""}},
    {ATSPI_ROLE_HEADING, {"AXHeading", ""}},
    {ATSPI_ROLE_DOCUMENT_WEB, {"AXWebArea", ""}},
    {ATSPI_ROLE_DOCUMENT_FRAME, {"AXWebArea", ""}},
    {ATSPI_ROLE_SEPARATOR, {"AXSplitter", ""}},
    {ATSPI_ROLE_CANVAS, {"AXImage", ""}},
    {ATSPI_ROLE_DRAWING_AREA, {"AXImage", ""}},
};

}  // namespace

RoleName role_name(int atspi_role, bool multi_line) {
  // TEXT is checked before the table because its name depends on multi_line: true gives AXTextArea
  // and false gives AXTextField.
  if (atspi_role == ATSPI_ROLE_TEXT) return multi_line ? RoleName{"AXTextArea", ""} : RoleName{"AXTextField", ""};
  // Linear scan over the rows in order; the first row whose role matches is returned.
  for (const auto& row : kRoles) {
    if (row.atspi == atspi_role) return row.name;
  }
  // Any role missing from the table, including an int outside the enum, yields AXUnknown with an
  // empty subrole rather than none.
  return {"AXUnknown", ""};
}

std::optional<std::string> role_attribute(const std::optional<RoleName>& names, std::string_view attribute) {
  if (!names) return std::nullopt;
  // Any attribute other than "AXRole" reads the subrole. For {"AXWindow", "AXDialog"}, "AXRole"
  // gives "AXWindow" and "AXSubrole" gives "AXDialog".
  auto s = attribute == "AXRole" ? names->role : names->subrole;
  // An empty name means there is no value: {"AXButton", ""} asked for "AXSubrole" gives none. The
  // copy into std::string detaches the result from the table's views.
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace pelorin::atspi
