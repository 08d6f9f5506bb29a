// window.__VORDA__.dialog: native dialogs. confirm and ask are messages with two buttons.
'use strict';
window.__VORDA__?.__bundle('dialog', 'dialog', (call) => {
  function message(text, options) {
    const o = typeof options === 'string' ? { title: options } : options || {};
    const args = { message: String(text), title: o.title === undefined ? null : o.title, kind: o.kind || 'info' };
    if (o.buttons !== undefined) args.buttons = o.buttons;
    else if (o.okLabel !== undefined) args.buttons = { ok: o.okLabel };
    return call('message', args);
  }
  // True for the first button (OK or Yes, or its custom label).
  async function question(text, options, kind) {
    const o = typeof options === 'string' ? { title: options } : Object.assign({}, options || {});
    const first = o.okLabel || (kind === 'YesNo' ? 'Yes' : 'Ok');
    o.buttons = o.okLabel || o.cancelLabel ? { ok: o.okLabel || 'OK', cancel: o.cancelLabel || (kind === 'YesNo' ? 'No' : 'Cancel') } : kind;
    return (await message(text, o)) === (o.okLabel ? o.okLabel : first);
  }
  const api = {
    message,
    confirm: (text, options) => question(text, options, 'OkCancel'),
    ask: (text, options) => question(text, options, 'YesNo'),
    open: (options) => call('open', { options: options || {} }),
    save: (options) => call('save', { options: options || {} }),
  };

  // alert and confirm show native dialogs; confirm answers a promise of the user's choice.
  window.alert = function (text) {
    message(text === undefined ? '' : text);
  };
  window.confirm = function (text) {
    return api.confirm(text === undefined ? '' : text);
  };
  return api;
});
