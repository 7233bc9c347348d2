#pragma once

// Names the application's preferences so that QSettings keeps them where Linux users look for
// them: $XDG_CONFIG_HOME/Varnel/Varnel.conf. A file written under "Unknown Organization" by
// versions that named no organisation is moved there once, when no newer file exists. Call it
// once, after the application object exists and before the first QSettings.
void placeSettings();
