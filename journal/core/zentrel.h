// Exported interface of libzentrel.so, bound by name by the journal worker.
// Every export catches everything and returns its failure value.
#pragma once

#include <cstdint>

#define ZENTREL_EXPORT __attribute__((visibility("default")))

extern "C" {

// One found name. The texts belong to the library and live only during the
// call. FileName is UTF-16 as stored in the journal; the others are 8-bit.
typedef void (*parse_result_callback)(const char16_t* FileName, const char* MFTParentReference,
                                      const char* MFTReference, const char* TimeStamp, const char* RealSize,
                                      void* context);

// What get_resp_ex hands over beside the texts of parse_result_callback.
typedef struct parse_result_details {
    uint64_t MFTSequence;  // sequence number of the file reference the journal named
    int32_t Folder;        // 1 when the journal names a folder
} parse_result_details;

typedef void (*parse_result_callback_ex)(const char16_t* FileName, const char* MFTParentReference,
                                         const char* MFTReference, const char* TimeStamp, const char* RealSize,
                                         const parse_result_details* details, void* context);

// Values of set_resp.
enum parse_control { parse_control_pause = 0, parse_control_resume = 1, parse_control_stop = 2 };

// Parses the journal of the NTFS volume that lies at [volumeOffset,
// volumeOffset + volumeLength) of the file or block device devicePath (UTF-8;
// a length of 0 means up to the end). Returns 0 when every page was processed,
// 1 when stopped, -1 when the journal could not be read or the parse failed.
ZENTREL_EXPORT int get_resp(const char* devicePath, uint64_t volumeOffset, uint64_t volumeLength, int reportMode,
                            void* context, parse_result_callback callback);

// As get_resp, with the details of each result. In report mode 0 both
// report the files the journal shows deleted (an index entry removed by a
// delete-index-entry record, or a change-journal FILE_DELETE), one per file
// reference and sequence number under its latest name, once the walk is over.
ZENTREL_EXPORT int get_resp_ex(const char* devicePath, uint64_t volumeOffset, uint64_t volumeLength, int reportMode,
                               void* context, parse_result_callback_ex callback);

// 0 pause, 1 resume, 2 stop; other values do nothing. Any thread.
ZENTREL_EXPORT int set_resp(int resp);

// True once the last parse has ended. Any thread.
ZENTREL_EXPORT bool get_state(void);

// Switches the debug outputs (raw journal and CSV files). They are written
// only into the folder named here, which must exist; a null or empty folder
// leaves them off. Returns whether they are on. Call before a parse.
ZENTREL_EXPORT bool showDebugMessage(bool flag, const char* folder);

// Writes the raw journal of the volume of the last get_resp call to path
// (through a temporary file renamed on success). Returns 1 when written, else 0.
ZENTREL_EXPORT int get_logfile(const char* path);

}  // extern "C"
