import { errorText, payloadOf, vorda, type Unlisten, type VordaEvent } from "./vorda";

interface MigrationProgress {
  done: number;
  total: number;
}
interface MigrationError {
  message: string;
}

const status = document.getElementById("status")!;
const progress = document.getElementById("progress") as HTMLProgressElement;
const detail = document.getElementById("detail")!;

const unlisteners: Unlisten[] = [];
let finished = false;

function mebibytes(bytes: number): string {
  return (bytes / (1024 * 1024)).toFixed(1);
}

function showProgress(p: MigrationProgress): void {
  status.textContent = "Moving your data…";
  progress.hidden = false;
  progress.value = p.total > 0 ? (100 * p.done) / p.total : 100;
  detail.textContent = `${mebibytes(p.done)} of ${mebibytes(p.total)} MiB`;
}

// The main window is asked for once, whichever way start-up ends.
async function finish(): Promise<void> {
  if (finished) return;
  finished = true;
  for (const unlisten of unlisteners.splice(0)) unlisten();
  try {
    await vorda().core.invoke("show_main_window");
  } catch (error) {
    status.textContent = errorText(error);
  }
}

async function start(): Promise<void> {
  const { core, event } = vorda();
  // Listen before asking, so that a move that ends in between is not missed.
  unlisteners.push(
    await event.listen<MigrationProgress>("migration-progress", (e: VordaEvent<MigrationProgress>) => {
      if (!finished) showProgress(payloadOf(e));
    }),
    await event.listen<Record<string, never>>("migration-done", () => {
      void finish();
    }),
    await event.listen<MigrationError>("migration-error", (e: VordaEvent<MigrationError>) => {
      detail.textContent = payloadOf(e)?.message ?? "";
      void finish();
    }),
  );
  let moving = false;
  try {
    moving = await core.invoke<boolean>("migration_status");
  } catch (error) {
    // Without an answer there is no move to follow; the main window must not stay out of reach.
    detail.textContent = errorText(error);
  }
  if (!moving) {
    await finish();
    return;
  }
  if (!finished) {
    status.textContent = "Moving your data…";
    progress.hidden = false;
    progress.removeAttribute("value");
  }
}

start().catch((error: unknown) => {
  status.textContent = errorText(error);
});
