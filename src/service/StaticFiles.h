// Static files below ExeDir + "wwwroot/": the name rules that turn a request URL into a file
// name, the confinement to wwwroot, and the MIME type by extension or first bytes. The bytes themselves are
// sent by the HTTP layer from disk (QvHttpServer); this unit only decides which file and which type.
#pragma once

#include <string>
#include <string_view>

#include "service/HttpRequestContext.h"

// The static-file steps of HttpServerRequest for a GET that no route took. On success the reply becomes
// the static-file reply (OutContent = full file name, OutContentType = kStaticFileContentType,
// OutCustomHeaders = "Content-type: <MIME type>") and 200 is returned; a name with "..", a folder, a missing
// file, a secret file (SecretFiles.h) or a name outside wwwroot gives 404; an empty or unreadable file gives
// dispatchStatus unchanged; 503 when the process is out of descriptors.
int ServeStaticFile(THttpServerRequest& ctx, int dispatchStatus);

// The MIME type that the file name's extension tells (case-insensitive), "" when it tells none.
std::string MimeTypeFromExtension(std::string_view fileName);
// The MIME type that the file's first bytes tell, "" when they tell none.
std::string MimeTypeFromContent(std::string_view firstBytes);

// True for the content types that the HTTP layer gzips: text, JSON, XML, JavaScript, SVG and icons.
bool IsCompressibleContentType(std::string_view contentType);
