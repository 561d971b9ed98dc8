#include "browser/cdp/BrowserLink.h"

namespace browser::cdp {

BrowserLink::BrowserLink(std::unique_ptr<BrowserProcess> process,
                         std::unique_ptr<Transport> transport, std::string address)
    : process_(std::move(process)),
      connection_(std::make_unique<Connection>(std::move(transport))),
      router_(std::make_unique<SessionRouter>(*connection_)),
      address_(std::move(address)) {
  if (BrowserProcess* ours = process_.get()) {
    connection_->SetStderrSource([ours] { return ours->StderrTail(); });
  }
}

BrowserLink::~BrowserLink() {
  if (process_) {
    if (!connection_->closed()) {
      // Asked politely first: the browser then removes its own state cleanly.
      connection_->Call("Browser.close", Json::object(), {}, kCloseGrace);
    }
    process_->Stop(kCloseGrace);
  }
  // Closed first: a connection read on its own thread stops reading before
  // the router it hands events to goes.
  connection_->Close();
  router_.reset();
}

}  // namespace browser::cdp
