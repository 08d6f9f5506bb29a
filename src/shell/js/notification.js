// window.__VORDA__.notification: desktop notifications.
(function () {
  'use strict';
  const vorda = window.__VORDA__;
  if (!vorda) return;
  const plugin = vorda.__plugin;
  const sendNotification = (options) => {
    const o = typeof options === 'string' ? { title: options } : options || {};
    return plugin('notification', 'notify', { options: o });
  };
  const api = {
    isPermissionGranted: () => plugin('notification', 'is_permission_granted'),
    requestPermission: () => plugin('notification', 'request_permission'),
    sendNotification,
    registerActionTypes: (types) => plugin('notification', 'register_action_types', { types }),
    pending: () => plugin('notification', 'get_pending'),
    active: () => plugin('notification', 'get_active'),
    cancel: (notifications) => plugin('notification', 'cancel', { notifications }),
    cancelAll: () => plugin('notification', 'cancel', { notifications: [] }),
    removeActive: (notifications) => plugin('notification', 'remove_active', { notifications }),
    removeAllActive: () => plugin('notification', 'remove_active', {}),
    createChannel: (channel) => plugin('notification', 'create_channel', channel || {}),
    removeChannel: (id) => plugin('notification', 'delete_channel', { id }),
    channels: () => plugin('notification', 'list_channels'),
  };

  // The page's Notification interface shows native desktop notifications.
  class VordaNotification {
    constructor(title, options) {
      this.title = String(title);
      this.body = options && options.body ? String(options.body) : '';
      sendNotification({ title: this.title, body: this.body }).catch((e) => console.error(e));
    }
    static get permission() {
      return 'granted';
    }
    static requestPermission(callback) {
      if (typeof callback === 'function') callback('granted');
      return Promise.resolve('granted');
    }
    close() {}
  }
  window.Notification = VordaNotification;
  Object.defineProperty(vorda, 'notification', { value: Object.freeze(api), enumerable: true, configurable: false, writable: false });
})();
