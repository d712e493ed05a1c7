// Hostile Info.plist texts that the helpers meet in bundles of the tests' own.

// 115 KB that declare one entity of 100,000 bytes and use it 5,000 times as
// the identifier: 500 MB for a reader that expands it.
export function entityLadenPlist() {
  return `<!DOCTYPE plist [<!ENTITY x "${'i'.repeat(100000)}">]><plist><dict>`
    + `<key>CFBundleIdentifier</key><string>${'&x;'.repeat(5000)}</string></dict></plist>`;
}
