// Small shared types of the host API.
#pragma once

typedef float float2[2];
typedef float float3[3];
typedef double double2[2];
typedef double double3[3];
typedef int int3[3];
typedef short short3[3];
