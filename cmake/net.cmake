# The seam to the network (src/net), over standalone asio (libasio-dev,
# headers only). Only front ends that serve a network link it: kxpost and the
# core never see a socket. Without asio the rest is built and what needs the
# network is left out.
kxpost_require_debian(libasio-dev)
if(WIN32)
  # As with nlohmann-json: the cross compiler must not see the build
  # machine's /usr/include, so it sees asio's own files through links.
  if(EXISTS /usr/include/asio.hpp)
    set(KXPOST_ASIO_INCLUDE ${CMAKE_BINARY_DIR}/asio-include)
    file(MAKE_DIRECTORY ${KXPOST_ASIO_INCLUDE})
    file(CREATE_LINK /usr/include/asio ${KXPOST_ASIO_INCLUDE}/asio SYMBOLIC)
    file(CREATE_LINK /usr/include/asio.hpp ${KXPOST_ASIO_INCLUDE}/asio.hpp SYMBOLIC)
  endif()
else()
  find_path(KXPOST_ASIO_INCLUDE asio.hpp)
  mark_as_advanced(KXPOST_ASIO_INCLUDE)
endif()
if(NOT KXPOST_ASIO_INCLUDE)
  kxpost_left_out("the network seam" PACKAGES libasio-dev)
  return()
endif()
find_package(Threads REQUIRED)
add_library(kxnet STATIC src/net/net.cc)
target_include_directories(kxnet SYSTEM PRIVATE ${KXPOST_ASIO_INCLUDE})
target_compile_definitions(kxnet PRIVATE ASIO_NO_DEPRECATED)
target_link_libraries(kxnet PUBLIC kxenv Threads::Threads)
if(WIN32)
  target_link_libraries(kxnet PUBLIC ws2_32 mswsock)
endif()
