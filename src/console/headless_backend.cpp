#include "console/headless_backend.h"

namespace qv {
namespace {
bool typedAhead(const Input& input) {
  return input.kind == Input::kKey || input.kind == Input::kPasteStart ||
         input.kind == Input::kPasteEnd;
}
}  // namespace

void HeadlessBackend::addCharacters(std::string_view bytes) {
  for (const char c : bytes) addKey(characterKey(static_cast<std::uint8_t>(c)));
}

void HeadlessBackend::addPaste(std::string_view bytes) {
  script_.push_back(pasteInput(true));
  addCharacters(bytes);
  script_.push_back(pasteInput(false));
}

void HeadlessBackend::present(const ScreenImage& screen) {
  shown_ = screen;
  ++frames_;
}

void HeadlessBackend::takeInput(std::deque<Input>& queue) {
  queue.insert(queue.end(), arrived_.begin(), arrived_.end());
  arrived_.clear();
  // Keys up to the next break or terminate have been typed.
  while (!script_.empty() && typedAhead(script_.front())) {
    queue.push_back(script_.front());
    script_.pop_front();
  }
}

void HeadlessBackend::waitForInput() {
  if (!arrived_.empty()) return;
  if (script_.empty()) throw ScriptExhausted{};
  // The wait is what lets the next break or terminate come.
  if (!typedAhead(script_.front())) {
    arrived_.push_back(script_.front());
    script_.pop_front();
  }
}

}  // namespace qv
