/*
 * Runs a dialog as plain control state moved along by lines of text. runModal pulls lines from the
 * caller's source, play checks a line's dialog number and control, and playEvent changes the
 * control and calls the derived class's onCommand. Handlers work through the same public setters
 * as the events, and finish the dialog with endDialog, which leaves a result that runModal finds
 * once the current line is done.
 */
#include "platform/headless_dialog.h"

#include <charconv>
#include <string>
#include <utility>

namespace korvex::platform {

namespace {

// Widens each char on its own and decodes nothing, which is enough for the ASCII digits of
// std::to_string.
std::u16string ScriptText(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Takes unsigned decimals only: "12" gives 1, then 1 * 10 + 2 = 12. A sign, a stray character or
// an empty word gives none.
std::optional<int> ScriptNumber(std::u16string_view word) {
  // Nine digits reach 999999999 at most, which fits a 32-bit int, so the sum below cannot
  // overflow.
  if (word.empty() || word.size() > 9) return std::nullopt;
  int value = 0;
  for (char16_t c : word) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// The next blank-separated word of line, removed from it.
std::u16string_view TakeScriptWord(std::u16string_view& line) {
  while (!line.empty() && line.front() == u' ') line.remove_prefix(1);
  const auto end = line.find(u' ');
  const std::u16string_view word = line.substr(0, end);
  // The blank that ends the word stays in line, and play counts on that when it cuts the argument.
  // After three words of "7 text 12 a b", " a b" is left.
  line.remove_prefix(end == std::u16string_view::npos ? line.size() : end);
  return word;
}

}  // namespace

HeadlessDialog::HeadlessDialog(int templateId, std::vector<ControlTemplate> controls)
    : m_templateId(templateId) {
  for (const ControlTemplate& control : controls) {
    // A repeated id lands on the same entry, so the later template's kind and enabled state win.
    Control& state = m_controls[control.id];
    state.kind = control.kind;
    state.enabled = control.enabled;
  }
}

int HeadlessDialog::runModal(const ScriptSource& script, const ScriptNotes& notes) {
  // Cleared before onInitDialog, which may end the dialog itself; no script line is then asked
  // for. The controls keep their state from an earlier run.
  m_result.reset();
  onInitDialog();
  while (!m_result) {
    const std::optional<std::u16string> line = script();
    if (!line) {
      notes(u"the script ended with dialog " + ScriptText(std::to_string(m_templateId)) +
            u" open: cancelled");
      return kDialogCancel;
    }
    if (const auto refusal = play(*line)) {
      notes(refusal->note);
      if (refusal->scriptWrong) return -1;
    }
  }
  return *m_result;
}

// Only stores the result: the handler that calls it runs on to its end, and a second call before
// the loop's next test replaces the first.
void HeadlessDialog::endDialog(int result) { m_result = result; }

std::optional<HeadlessDialog::ScriptRefusal> HeadlessDialog::play(std::u16string_view line) {
  std::u16string_view rest = line;
  const auto dialog = ScriptNumber(TakeScriptWord(rest));
  // An empty optional differs from every id, so a missing or unreadable number is refused here
  // too.
  if (dialog != m_templateId)
    return ScriptRefusal{u"a script line not for dialog " +
                             ScriptText(std::to_string(m_templateId)) + u": " + std::u16string(line),
                         true};
  std::u16string_view verb = TakeScriptWord(rest);
  std::optional<int> control;
  if (verb == u"ok" || verb == u"cancel") {
    // Both words become clicks on the control with that id, so the dialog must have that control,
    // and it must be enabled.
    control = verb == u"ok" ? kDialogOk : kDialogCancel;
    verb = u"click";
  } else {
    control = ScriptNumber(TakeScriptWord(rest));
  }
  if (!control || !hasControl(*control))
    return ScriptRefusal{u"a script line naming no control of the dialog: " + std::u16string(line),
                         true};
  // Only one blank goes; further ones belong to the value, so two blanks before "a" give " a".
  if (!rest.empty()) rest.remove_prefix(1);  // the blank before the argument
  auto refusal = playEvent(verb, *control, rest);
  if (refusal) refusal->note += u": " + std::u16string(line);
  return refusal;
}

std::optional<HeadlessDialog::ScriptRefusal> HeadlessDialog::playEvent(
    std::u16string_view verb, int id, std::u16string_view argument) {
  // The id must exist, as find's result is used untested; play has checked it with hasControl.
  Control& control = *find(id);
  if (!control.enabled) return ScriptRefusal{u"ignored, the control is disabled", false};
  if (verb == u"text") {
    setText(id, argument);
  } else if (verb == u"click") {
    // Toggled before the notification, so that a handler calling isChecked sees the new mark.
    if (control.kind == ControlKind::CheckBox) control.checked = !control.checked;
    onCommand(id, BN_CLICKED);
  } else if (verb == u"select") {
    // ScriptNumber reads no minus sign, so a script cannot use the -1 with which setSelection
    // clears a selection.
    const auto row = ScriptNumber(argument);
    if (!row || !setSelection(id, *row)) return ScriptRefusal{u"ignored, no such row", false};
    onCommand(id, LBN_SELCHANGE);
  } else if (verb == u"focus") {
    moveFocus(id);
  } else {
    return ScriptRefusal{u"an unknown event", true};
  }
  return std::nullopt;
}

// Nothing removes controls and std::map does not move its elements, so the pointer stays good
// while handlers run.
HeadlessDialog::Control* HeadlessDialog::find(int id) {
  const auto found = m_controls.find(id);
  return found == m_controls.end() ? nullptr : &found->second;
}

const HeadlessDialog::Control* HeadlessDialog::find(int id) const {
  const auto found = m_controls.find(id);
  return found == m_controls.end() ? nullptr : &found->second;
}

bool HeadlessDialog::setText(int id, std::u16string_view text) {
  Control* control = find(id);
  if (control == nullptr) return false;
  // Without a line break find_first_of gives npos and the whole text stays; "ab\r\ncd" is cut to
  // "ab". Other kinds of control keep their line breaks.
  if (control->kind == ControlKind::Edit) text = text.substr(0, text.find_first_of(u"\r\n"));
  control->text = text;
  return true;
}

std::optional<std::u16string> HeadlessDialog::text(int id) const {
  const Control* control = find(id);
  if (control == nullptr) return std::nullopt;
  return control->text;
}

bool HeadlessDialog::setChecked(int id, bool checked) {
  Control* control = find(id);
  if (control == nullptr) return false;
  control->checked = checked;
  return true;
}

bool HeadlessDialog::isChecked(int id) const {
  const Control* control = find(id);
  return control != nullptr && control->checked;
}

bool HeadlessDialog::enable(int id, bool enabled) {
  Control* control = find(id);
  if (control == nullptr) return false;
  control->enabled = enabled;
  return true;
}

bool HeadlessDialog::isEnabled(int id) const {
  const Control* control = find(id);
  return control != nullptr && control->enabled;
}

bool HeadlessDialog::moveFocus(int id) {
  const Control* control = find(id);
  if (control == nullptr) return false;
  if (m_focus == id) return true;
  // Set before the notification: a handler that moves the focus to this same control returns at
  // the test above instead of being notified again.
  m_focus = id;
  if (control->kind == ControlKind::Edit) onCommand(id, EN_SETFOCUS);
  return true;
}

bool HeadlessDialog::resetRows(int id) {
  Control* control = find(id);
  if (control == nullptr) return false;
  control->rows.clear();
  // The old index would point at a row that is gone.
  control->selection = -1;
  return true;
}

int HeadlessDialog::addRow(int id, std::u16string_view row) {
  Control* control = find(id);
  if (control == nullptr) return -1;
  control->rows.emplace_back(row);
  return static_cast<int>(control->rows.size()) - 1;
}

std::vector<std::u16string> HeadlessDialog::rows(int id) const {
  const Control* control = find(id);
  return control == nullptr ? std::vector<std::u16string>{} : control->rows;
}

// With three rows, -1 to 2 are accepted. The handler is not notified here; only a scripted select
// does that.
bool HeadlessDialog::setSelection(int id, int row) {
  Control* control = find(id);
  if (control == nullptr || row < -1 || row >= static_cast<int>(control->rows.size())) return false;
  control->selection = row;
  return true;
}

int HeadlessDialog::selection(int id) const {
  const Control* control = find(id);
  return control == nullptr ? -1 : control->selection;
}

bool HeadlessDialog::setTabStops(int id, std::vector<int> stops) {
  Control* control = find(id);
  if (control == nullptr) return false;
  control->tabStops = std::move(stops);
  return true;
}

std::vector<int> HeadlessDialog::tabStops(int id) const {
  const Control* control = find(id);
  return control == nullptr ? std::vector<int>{} : control->tabStops;
}

// The range is only kept for range() to give back; setText does not hold a value to it.
bool HeadlessDialog::setRange(int id, int low, int high) {
  Control* control = find(id);
  if (control == nullptr) return false;
  control->range = {low, high};
  return true;
}

std::pair<int, int> HeadlessDialog::range(int id) const {
  const Control* control = find(id);
  return control == nullptr ? std::pair<int, int>{0, 0} : control->range;
}

// Counts UTF-16 units, so "abc" is 3 * 6 = 18 pixels and a surrogate pair counts as two
// characters.
int HeadlessDialog::textExtent(std::u16string_view text) {
  return static_cast<int>(text.size()) * kPixelsPerCharacter;
}

DialogRect HeadlessDialog::mapDialogRect(DialogRect units) {
  // 1.5 pixels per dialog unit, rounded down as the system's integer scaling does.
  const auto pixels = [](int value) { return value * 3 / 2; };
  return {pixels(units.left), pixels(units.top), pixels(units.right), pixels(units.bottom)};
}

}  // namespace korvex::platform
