// Clusters and portals: the division of the navigation areas into
// clusters joined only through portal areas, computed when the navigation
// file has none (or a library variable forces it) and kept in the world's
// portal, portal-index and cluster arrays and in the areas' `cluster` and
// `clusterareanum` settings.
#pragma once

#include "botlib/nav/nav_world.h"

constexpr int AAS_MAX_PORTALS = 65536;          // portal records, record 0 included
constexpr int AAS_MAX_PORTALINDEXSIZE = 65536;  // entries of the portal index
constexpr int AAS_MAX_CLUSTERS = 65536;         // cluster records, record 0 included
// Areas of one candidate portal, and the size of each working list of the
// candidate test.
constexpr int MAX_PORTALAREAS = 1024;

// AAS_InitClustering (declared in nav_world.h) keeps the clusters of the
// file, or computes them. When no attempt succeeds, even without portals,
// the world is left unloaded so that it never becomes initialised.

// Renumbers the areas and portal sides of one cluster: those with
// reachabilities first, each group in ascending area order and then the
// portal sides in the order of the cluster's portal-index run.
void AAS_NumberClusterAreas(int clusternum);

// Frees the clustering's own arrays of the world (the cluster team masks);
// the portal and cluster lumps go with the navigation data.
void AAS_FreeClustering();

// Operations kept for the area removers, which nothing calls.
void AAS_ClearCluster(int clusternum);
void AAS_RemovePortalsClusterReference(int clusternum);
void AAS_NumberClusterPortals(int clusternum);
void AAS_RemoveAllPortals();
void AAS_SetViewPortalsAsClusterPortals();
