# The WebView2 SDK (NuGet package Microsoft.Web.WebView2), fetched at configure time with the .NET
# SDK's own NuGet client into the build folder. Nothing of it is committed.
#
# Gives:
#   webview2_sdk               INTERFACE target with the SDK's C++ headers
#   VANTREL_WEBVIEW2_LOADER    the package's x64 WebView2Loader.dll (shipped beside vantrel.exe)
set(VANTREL_WEBVIEW2_VERSION "1.0.2903.40" CACHE STRING "Version of the Microsoft.Web.WebView2 package")

set(_webview2_root "${CMAKE_BINARY_DIR}/nuget")
set(_webview2_package "${_webview2_root}/microsoft.web.webview2/${VANTREL_WEBVIEW2_VERSION}")
set(_webview2_header "${_webview2_package}/build/native/include/WebView2.h")

if(NOT EXISTS "${_webview2_header}")
  find_program(VANTREL_DOTNET dotnet)
  if(NOT VANTREL_DOTNET)
    message(FATAL_ERROR "The Windows build needs the .NET SDK (the dotnet command) to fetch the WebView2 SDK "
                        "from NuGet; install it and configure again.")
  endif()
  # A project that only downloads: PackageDownload restores the package as it is. Its framework is
  # the installed SDK's own, so that the restore needs no other package.
  execute_process(COMMAND "${VANTREL_DOTNET}" --version OUTPUT_VARIABLE _dotnet_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _dotnet_result)
  if(NOT _dotnet_result EQUAL 0 OR NOT _dotnet_version MATCHES "^([0-9]+)\\.")
    message(FATAL_ERROR "dotnet --version failed (${_dotnet_version}): the .NET SDK is not usable")
  endif()
  set(_fetch_project "${_webview2_root}/fetch/webview2-sdk.csproj")
  file(WRITE "${_fetch_project}"
    "<Project Sdk=\"Microsoft.NET.Sdk\">\n"
    "  <PropertyGroup><TargetFramework>net${CMAKE_MATCH_1}.0</TargetFramework></PropertyGroup>\n"
    "  <ItemGroup><PackageDownload Include=\"Microsoft.Web.WebView2\" Version=\"[${VANTREL_WEBVIEW2_VERSION}]\" /></ItemGroup>\n"
    "</Project>\n")
  message(STATUS "Fetching Microsoft.Web.WebView2 ${VANTREL_WEBVIEW2_VERSION} from NuGet")
  execute_process(
    COMMAND "${VANTREL_DOTNET}" restore "${_fetch_project}" --packages "${_webview2_root}"
    RESULT_VARIABLE _webview2_result
    OUTPUT_VARIABLE _webview2_output
    ERROR_VARIABLE _webview2_output)
  if(NOT _webview2_result EQUAL 0 OR NOT EXISTS "${_webview2_header}")
    message(FATAL_ERROR "Could not fetch Microsoft.Web.WebView2 ${VANTREL_WEBVIEW2_VERSION} from NuGet "
                        "(dotnet restore said):\n${_webview2_output}")
  endif()
endif()

# WebView2.h includes <EventToken.h>, which MinGW-w64 ships in lower case; a case-sensitive file
# system needs the other spelling too.
set(_webview2_shim "${_webview2_root}/include-shim")
if(NOT EXISTS "${_webview2_shim}/EventToken.h")
  file(MAKE_DIRECTORY "${_webview2_shim}")
  file(WRITE "${_webview2_shim}/EventToken.h" "#include <eventtoken.h>\n")
endif()

add_library(webview2_sdk INTERFACE)
target_include_directories(webview2_sdk SYSTEM INTERFACE "${_webview2_package}/build/native/include"
                           "${_webview2_shim}")
set(VANTREL_WEBVIEW2_LOADER "${_webview2_package}/build/native/x64/WebView2Loader.dll")
