// Runs first in every new document of every frame of our page, in a browser
// that has no switch to keep pages from opening windows (a Chromium lent by
// a Selenium Grid or a ChromeDriver, or one at an endpoint). A window that
// exists even for a moment can hold up the page that opened it: a pop-up of
// the same site shares its opener's renderer, and a pop-up held for the
// automation's decision holds that renderer with it. So a request for a new
// window is refused right here, before the browser has made one, and told
// through the DevTools binding named `bindingName` (one call per request,
// its address as JSON), which raises the control's new-window event.
//
// What asks for a new window: window.open (and the three-argument
// document.open, its old alias), and a link, an image-map area or a form
// aimed at a browsing context that does not exist: "_blank", or a name that
// no frame of this page has. Frames the page names, "_self", "_parent" and
// "_top" are left alone: the site navigates its own frames that way.
//
// A link is judged when its click (or middle click) is dispatched, by a
// listener on the window in the capture phase: it is the first listener on
// the path, so no handler of the page can stop the event before it. A form
// is judged by its submit event, and form.submit(), which fires none, by its
// replacement. What slips past (a handler that retargets a link after this
// looked at it, a frame of another site) meets the pop-up gate, the last
// line. Every function of the page used here is taken before the page runs.
function (bindingName) {
  const win = window;
  const report = win[bindingName];
  const apply = Reflect.apply;
  const open = win.open;
  const documentOpen = Document.prototype.open;
  const formSubmit = HTMLFormElement.prototype.submit;
  const getAttribute = Element.prototype.getAttribute;
  const querySelector = Document.prototype.querySelector;
  const preventDefault = Event.prototype.preventDefault;

  const attribute = (element, name) => apply(getAttribute, element, [name]);
  const absolute = (address) => {
    try {
      return new URL(address === undefined || address === null || address === '' ?
                         'about:blank' : String(address),
                     document.baseURI).href;
    } catch (e) {
      return String(address);
    }
  };
  const refuse = (address) => {
    if (typeof report !== 'function') return;
    try {
      apply(report, win, [JSON.stringify({url: absolute(address)})]);
    } catch (e) {
    }
  };

  const frameNamed = (name) => {
    const seek = (w) => {
      try {
        if (w.name === name) return true;
      } catch (e) {
      }
      for (let i = 0; i < w.length; i++) {
        if (seek(w[i])) return true;
      }
      return false;
    };
    try {
      return seek(win.top);
    } catch (e) {
      return false;
    }
  };
  // Whether following a link or form aimed at `target` makes a new window.
  const opensWindow = (target) => {
    const name = target === undefined || target === null ? '' : String(target);
    const lower = name.toLowerCase();
    if (name === '' || lower === '_self' || lower === '_parent' || lower === '_top') return false;
    return lower === '_blank' || !frameNamed(name);
  };
  const targetOf = (element, own) => {
    if (own !== null && own !== '') return own;
    const base = apply(querySelector, element.ownerDocument || document, ['base[target]']);
    return base ? attribute(base, 'target') : '';
  };

  win.open = function (url, target, features) {
    const name = target === undefined || target === null || target === '' ? '_blank' : target;
    if (opensWindow(name)) {
      refuse(url);
      return null;
    }
    return apply(open, win, arguments);
  };
  Document.prototype.open = function () {
    if (arguments.length >= 3) return win.open(arguments[0], arguments[1], arguments[2]);
    return apply(documentOpen, this, arguments);
  };

  const linkOf = (event) => {
    for (const node of event.composedPath()) {
      if (!(node instanceof Element)) continue;
      const tag = node.localName;
      if ((tag === 'a' || tag === 'area') && node.hasAttribute('href')) return node;
    }
    return null;
  };
  const onLinkActivated = (event) => {
    const link = linkOf(event);
    if (!link) return;
    const elsewhere = event.ctrlKey || event.shiftKey || event.metaKey || event.button === 1;
    if (!elsewhere && !opensWindow(targetOf(link, attribute(link, 'target')))) return;
    apply(preventDefault, event, []);
    refuse(attribute(link, 'href'));
  };
  win.addEventListener('click', onLinkActivated, true);
  win.addEventListener('auxclick', onLinkActivated, true);

  const formTarget = (form, submitter) => {
    const chosen = submitter ? attribute(submitter, 'formtarget') : null;
    return targetOf(form, chosen !== null && chosen !== '' ? chosen : attribute(form, 'target'));
  };
  // Where the form would have gone, with its fields when it goes by GET, so
  // that a window allowed after all opens what the form asked for.
  const formAddress = (form, submitter) => {
    const chosen = (name) => {
      const value = submitter ? attribute(submitter, 'form' + name) : null;
      return value !== null && value !== '' ? value : attribute(form, name);
    };
    const action = absolute(chosen('action') || document.URL);
    if (String(chosen('method') || 'get').toLowerCase() !== 'get') return action;
    try {
      const url = new URL(action);
      url.search = new URLSearchParams(new FormData(form, submitter || undefined)).toString();
      return url.href;
    } catch (e) {
      return action;
    }
  };
  win.addEventListener('submit', (event) => {
    const form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    if (!opensWindow(formTarget(form, event.submitter))) return;
    apply(preventDefault, event, []);
    refuse(formAddress(form, event.submitter));
  }, true);
  HTMLFormElement.prototype.submit = function () {
    if (opensWindow(formTarget(this, null))) {
      refuse(formAddress(this, null));
      return;
    }
    return apply(formSubmit, this, arguments);
  };
}
