// A desktop file installed in a private data folder (XDG_DATA_HOME), and the
// environment of a program launched from it as launchers that follow GIO set it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// Installs <id>.desktop named `name` that runs `exec`; the folder goes when
// this process ends. Programs that should see it need `dataHome` as XDG_DATA_HOME.
export function installDesktopFile(id, name, exec) {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-apps-'));
  process.on('exit', () => fs.rmSync(dataHome, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dataHome, 'applications'));
  const file = path.join(dataHome, 'applications', `${id}.desktop`);
  fs.writeFileSync(file, `[Desktop Entry]\nType=Application\nName=${name}\nExec=${exec}\n`);
  return { dataHome, file, launched: { GIO_LAUNCHED_DESKTOP_FILE: file } };
}
