// The shell's global script object, injected into every page before its own scripts run.

export type Unlisten = () => void;

export interface VordaEvent<T> {
  event: string;
  payload: T;
}

export interface VordaGlobal {
  core: {
    invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  };
  event: {
    listen<T = unknown>(name: string, handler: (event: VordaEvent<T>) => void): Promise<Unlisten>;
  };
}

declare global {
  interface Window {
    __VORDA__?: VordaGlobal;
  }
}

export function vorda(): VordaGlobal {
  const api = window.__VORDA__;
  if (!api) throw new Error("The application interface is not available in this page.");
  return api;
}

// Handlers get the event record; a bare payload is accepted too, so the page does not depend
// on how the shell wraps it.
export function payloadOf<T>(event: VordaEvent<T> | T): T {
  if (event !== null && typeof event === "object" && "payload" in (event as object)) {
    return (event as VordaEvent<T>).payload;
  }
  return event as T;
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : JSON.stringify(error);
}
