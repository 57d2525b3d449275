#pragma once
// The Sleuth Kit installs its FAT and exFAT headers but not the internal header
// they start from; these are the few names they need from it. The layout of
// the records comes from the installed headers themselves.
#include <tsk/libtsk.h>

typedef enum { TSKconversionOK, TSKsourceExhausted, TSKtargetExhausted, TSKsourceIllegal } TSKConversionResult;
typedef unsigned short UTF16;
typedef unsigned char UTF8;
