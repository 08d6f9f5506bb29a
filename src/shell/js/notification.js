// window.__VORDA__.notification: desktop notifications.
'use strict';
window.__VORDA__?.__bundle('notification', 'notification', (call) => {
  const sendNotification = (options) => {
    const o = typeof options === 'string' ? { title: options } : options || {};
    return call('notify', { options: o });
  };
  const api = {
    isPermissionGranted: () => call('is_permission_granted'),
    requestPermission: () => call('request_permission'),
    sendNotification,
    registerActionTypes: (types) => call('register_action_types', { types }),
    pending: () => call('get_pending'),
    active: () => call('get_active'),
    cancel: (notifications) => call('cancel', { notifications }),
    cancelAll: () => call('cancel', { notifications: [] }),
    removeActive: (notifications) => call('remove_active', { notifications }),
    removeAllActive: () => call('remove_active', {}),
    createChannel: (channel) => call('create_channel', channel || {}),
    removeChannel: (id) => call('delete_channel', { id }),
    channels: () => call('list_channels'),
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
  return api;
});
