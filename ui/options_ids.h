/* Ids shared by the dialog's resource script and its code; plain defines so
   the resource compiler reads them too. */
#pragma once

#define QDX_OPTIONS_DIALOG 101
#define QDX_RADIO_24_BIT 1001
#define QDX_RADIO_32_BIT 1002
