/*
 * Obtains a temporary file's path on construction and deletes that file on destruction, ignoring
 * whether the deletion succeeded.
 */
#include "installer/shared_msi_ca/scoped_output_file.h"

#include <cstdio>

#include "installer/msi_support/file_utils.h"
#include "pal/pal_code_cvt_utf8.h"

namespace shared_msi_ca {

ScopedOutputFile::ScopedOutputFile() : m_path(msiu::GetTempFileName(false)) {}

ScopedOutputFile::~ScopedOutputFile() { std::remove(WIDE_CHAR_PAL::toUtf8(m_path).c_str()); }

}  // namespace shared_msi_ca
