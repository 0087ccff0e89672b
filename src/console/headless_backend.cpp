#include "console/headless_backend.h"

#include <csignal>

#include "console/requests.h"

namespace qv {

void HeadlessBackend::addCharacters(std::string_view bytes) {
  for (const char c : bytes) addKey(characterKey(static_cast<std::uint8_t>(c)));
}

void HeadlessBackend::present(const ScreenImage& screen) {
  shown_ = screen;
  ++frames_;
}

void HeadlessBackend::takeKeys(std::deque<Key>& queue) {
  // Keys up to the next request have been typed; the request comes while waiting.
  while (!script_.empty() && script_.front().kind == Event::kKey) {
    queue.push_back(script_.front().key);
    script_.pop_front();
  }
}

void HeadlessBackend::waitForInput() {
  if (script_.empty()) throw ScriptExhausted{};
  const Event event = script_.front();
  script_.pop_front();
  switch (event.kind) {
    case Event::kBreak: requestBreak(); break;
    case Event::kTerminate: requestTerminate(SIGTERM); break;
    case Event::kKey: script_.push_front(event); break;
  }
}

}  // namespace qv
