// Build constants of the product.
#pragma once

#define KIVO_STR_VERSION "trunk pos0.7"
#define KIVO_WEB_NOTICE "For more information visit the Kivo project page"
