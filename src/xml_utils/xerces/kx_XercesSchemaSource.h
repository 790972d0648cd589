// The schemas the XML library checks a document against, read through the
// platform's file door instead of opened by the library by name: a schema
// file swapped for a FIFO or an endless device is refused at once, with the
// reason, where the library would wait or read for ever.
#pragma once

#include <functional>
#include <string>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>

namespace kxparser_internal {

// The local file a schema's system id names, beside the document or schema
// that names it when relative; empty for a location that is no local file.
std::string localSchemaPath(const xercesc::XMLResourceIdentifier& resource);

// The schema resource names, read whole through the door, as a source the
// library parses in place of the file (its system id the file's path, so
// that what it includes beside it is found); null for a location that is no
// local file, which the library resolves itself. A refused file is given to
// report and stands as an empty source.
xercesc::InputSource* schemaThroughTheDoor(const xercesc::XMLResourceIdentifier& resource,
                                           const std::function<void(const std::string&)>& report);

}  // namespace kxparser_internal
