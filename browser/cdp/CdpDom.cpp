// Documents, frame collections, windows and script objects over DevTools.
#include "browser/cdp/CdpDom.h"

#include <string>
#include <vector>

#include "browser/cdp/EmbeddedScripts.h"
#include "browser/cdp/JsonText.h"
#include "browser/cdp/NotAnElement.h"

namespace browser::cdp {

namespace {

class CdpWindow;

// The text a by-value call answered with, if it answered with one.
std::optional<std::string> TextOf(const std::optional<Json>& result) {
  return result ? StringMember(*result, "value") : std::nullopt;
}

// The address of frame `frameId` in a frame tree, searched depth first.
std::optional<std::string> FrameUrl(const Json& tree, const std::string& frameId) {
  if (!tree.is_object()) return std::nullopt;
  const Json frame = tree.value("frame", Json::object());
  if (frame.value("id", "") == frameId) {
    if (auto url = StringMember(frame, "url")) return url;
  }
  for (const Json& child : tree.value("childFrames", Json::array())) {
    if (auto url = FrameUrl(child, frameId)) return url;
  }
  return std::nullopt;
}

// The remote document and its last reading, shared by every handle of it.
struct DocumentState {
  std::shared_ptr<RemoteObject> object;
  std::shared_ptr<const ElementSlot> lastRead;
};

class CdpDocument final : public Node, public Document, public NotAnElement {
 public:
  explicit CdpDocument(std::shared_ptr<DocumentState> state) : state_(std::move(state)) {}

  [[nodiscard]] Ref<Window> QueryWindow() const override { return nullptr; }
  [[nodiscard]] Ref<Document> QueryDocument() const override {
    return std::make_unique<CdpDocument>(state_);
  }
  [[nodiscard]] Ref<ElementCollection> get_all() const override {
    return MaterializeAll(state_->object, state_->lastRead);
  }
  [[nodiscard]] Ref<FramesCollection> get_frames() const override;
  [[nodiscard]] Ref<ScriptObject> get_Script() const override;
  [[nodiscard]] std::optional<std::string> get_URL() const override {
    return TextOf(document()->Call(js::document_url, Json::array(), true));
  }

 private:
  [[nodiscard]] const std::shared_ptr<RemoteObject>& document() const { return state_->object; }
  std::shared_ptr<DocumentState> state_;
};

class CdpWindow final : public Node, public Window, public NotAnElement {
 public:
  explicit CdpWindow(std::shared_ptr<RemoteObject> window) : window_(std::move(window)) {}

  [[nodiscard]] Ref<Window> QueryWindow() const override {
    return std::make_unique<CdpWindow>(window_);
  }
  [[nodiscard]] Ref<Document> QueryDocument() const override { return nullptr; }
  [[nodiscard]] Ref<Document> get_document() const override {
    auto document = AdoptObject(window_->weakChannel(),
                                window_->Call(js::window_document, Json::array(), false));
    if (!document) return nullptr;
    return std::make_unique<CdpDocument>(
        std::make_shared<DocumentState>(DocumentState{std::move(document), nullptr}));
  }
  [[nodiscard]] std::optional<std::string> get_URL() const override;

 private:
  std::shared_ptr<RemoteObject> window_;
};

class CdpFrames final : public FramesCollection, public NotANode {
 public:
  CdpFrames(std::shared_ptr<RemoteObject> document, std::int32_t length)
      : document_(std::move(document)), length_(length) {}

  // The count as it was when the collection was taken.
  [[nodiscard]] std::optional<std::int32_t> get_length() const override { return length_; }
  [[nodiscard]] Ref<Node> item(const std::string& frameName) const override {
    auto window = AdoptObject(document_->weakChannel(),
                              document_->Call(js::frame_window, Json::array({frameName}), false));
    if (!window) return nullptr;
    return std::make_unique<CdpWindow>(std::move(window));
  }

 private:
  std::shared_ptr<RemoteObject> document_;
  std::int32_t length_;
};

class CdpScript final : public ScriptObject {
 public:
  explicit CdpScript(std::shared_ptr<RemoteObject> document) : document_(std::move(document)) {}

  [[nodiscard]] std::optional<DispId> GetIDsOfNames(const std::string& name) override {
    const auto found = document_->Call(js::has_function, Json::array({name}), true);
    if (!found || found->value("value", false) != true) return std::nullopt;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<DispId>(i);
    }
    names_.push_back(name);
    return static_cast<DispId>(names_.size() - 1);
  }

  bool Invoke(DispId id) override {
    if (id < 0 || static_cast<std::size_t>(id) >= names_.size()) return false;
    // As if the user had acted: a script that opens a window or submits a
    // form behaves as it does for a click.
    return document_->Call(js::invoke_function, Json::array({names_[id]}), true, true).has_value();
  }

 private:
  std::shared_ptr<RemoteObject> document_;
  std::vector<std::string> names_;  // DispId = position
};

std::optional<std::string> CdpWindow::get_URL() const {
  // The page cannot read the address of a frame of another origin, but the
  // browser knows every frame's: the frame's element leads to its frame id,
  // and the frame tree to its address. Three round trips, paid only by the
  // few callers that need to know whose document a frame shows.
  const auto element =
      AdoptObject(window_->weakChannel(), window_->Call(js::frame_element, Json::array(), false));
  const auto channel = window_->channel();
  if (!element || !channel) return std::nullopt;
  const CallResult node = channel->Call("DOM.describeNode", {{"objectId", element->id()}});
  if (!node) return std::nullopt;
  const auto frameId = StringMember(node.result().value("node", Json::object()), "frameId");
  if (!frameId) return std::nullopt;
  const CallResult tree = channel->Call("Page.getFrameTree");
  if (!tree) return std::nullopt;
  return FrameUrl(tree.result().value("frameTree", Json::object()), *frameId);
}

Ref<FramesCollection> CdpDocument::get_frames() const {
  const auto length = document()->Call(js::frames_length, Json::array(), true);
  if (!length || !length->contains("value") || !(*length)["value"].is_number_integer()) {
    return nullptr;
  }
  return std::make_unique<CdpFrames>(document(), (*length)["value"].get<std::int32_t>());
}

Ref<ScriptObject> CdpDocument::get_Script() const {
  if (!document()->channel()) return nullptr;
  return std::make_unique<CdpScript>(document());
}

}  // namespace

Ref<Node> MakeDocumentNode(std::shared_ptr<RemoteObject> document) {
  if (!document) return nullptr;
  return std::make_unique<CdpDocument>(
      std::make_shared<DocumentState>(DocumentState{std::move(document), nullptr}));
}

}  // namespace browser::cdp
