import { errorText, vorda } from "./vorda";

async function showVersion(): Promise<void> {
  const line = document.getElementById("version")!;
  try {
    const version = await vorda().core.invoke<string>("get_app_version");
    line.textContent = `Version ${version}`;
  } catch (error) {
    line.textContent = errorText(error);
  }
}

void showVersion();
